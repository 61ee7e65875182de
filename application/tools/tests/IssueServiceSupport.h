/*
 * Runs a child process that answers HTTPS requests on a local port and exchanges data with it
 * through files in one folder. start() creates the folder and certificates, writes the first
 * replies, spawns the server and waits for its port file; endpoint() is of use only after that
 * succeeded. A test sets the answers with setReplies() before it sends, then reads what arrived
 * with requests() and header(). The destructor ends the child but leaves the folder, which its
 * owner has to delete.
 */
#pragma once
// A loopback HTTPS stand-in for the issue-report service (issue_service.py beside this file), with a certificate
// authority and a server certificate for 127.0.0.1 made by the openssl command line in a fresh folder. The server
// stops when the fixture goes (its standard input closes) or after 300 s on its own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace issue_test {

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a program with an argument list; its exit status (-1 when it could not start).
inline int run(const std::vector<std::string>& args, const std::filesystem::path& output = "/dev/null") {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A program ended by a signal has no exit status and gives -1 too, so a caller only has to
    // compare with 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class IssueService {
public:
    // Makes the folder, the certificates and starts the server; `error` tells what failed.
    bool start(const std::filesystem::path& folder) {
        folder_ = folder;
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        const std::string f = folder_.string() + "/";
        {
            // The inner block closes the file, and so flushes it, before the third openssl step
            // reads it. The address has to be in subjectAltName because clients match an IP host
            // against that entry.
            std::ofstream ext(f + "ext.cnf");
            ext << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
        }
        // The order matters: the first step makes the authority's key and certificate, the second
        // the server's key and signing request, and the third signs that request with the files of
        // both.
        const std::vector<std::vector<std::string>> steps = {
            {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days",
             "2", "-subj", "/CN=Tavren Test CA", "-keyout", f + "ca.key", "-out", f + "ca.pem"},
            {"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
             "/CN=127.0.0.1", "-keyout", f + "server.key", "-out", f + "server.csr"},
            {"openssl", "x509", "-req", "-in", f + "server.csr", "-CA", f + "ca.pem", "-CAkey", f + "ca.key",
             "-CAcreateserial", "-days", "2", "-extfile", f + "ext.cnf", "-out", f + "server.pem"},
        };
        for (const auto& step : steps) {
            if (run(step) != 0) {
                error = "openssl failed: " + step[1];
                return false;
            }
        }
        // Written before the server starts, so the reply file is there from its first request on.
        // setReplies() needs the folder to exist.
        setReplies(R"({"status_code": 201, "body": {"url": "{url}", "key": "k-1"}})", R"({"status_code": 201})");
        int in[2];
        if (pipe(in) != 0) return false;
        const std::string script = (std::filesystem::path(__FILE__).parent_path() / "issue_service.py").string();
        std::vector<std::string> args = {"python3", script, f + "server.pem", f + "server.key", folder_.string()};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        // The child must not keep the write end of its own standard input; otherwise closing
        // stdin_ here would never give it an end of file.
        posix_spawn_file_actions_addclose(&actions, in[1]);
        const int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        stdin_ = in[1];
        if (rc != 0) {
            error = "python3 could not start";
            return false;
        }
        // Up to 400 waits of 25 ms, about 10 s in all, for the port file to appear.
        for (int i = 0; i < 400 && !std::filesystem::exists(folder_ / "port"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (!std::filesystem::exists(folder_ / "port")) {
            error = "the test service did not start";
            return false;
        }
        port = std::stoi(readText(folder_ / "port"));
        return true;
    }
    ~IssueService() {
        // Closing the pipe asks the server to end, and up to 200 waits of 10 ms give it about 2 s.
        // Once the loop has reaped the child, the next waitpid returns -1 rather than 0, so
        // SIGKILL goes only to a child that is still running.
        if (stdin_ >= 0) close(stdin_);
        if (pid_ > 0) {
            int status = 0;
            for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
    }
    // The replies to the ticket request and to the report; "{url}" stands for the service's own storage URL.
    void setReplies(const std::string& ticket, const std::string& report, int uploadStatus = 200) {
        nlohmann::json r = {{"ticket", ticket}, {"report", report}, {"upload_status", uploadStatus}};
        std::ofstream(folder_ / "replies.json.tmp") << r.dump();
        // The temporary stream above is closed at the end of its statement, so the rename puts a
        // complete file in place and a reader sees either the old replies or the new ones.
        std::filesystem::rename(folder_ / "replies.json.tmp", folder_ / "replies.json");
    }
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> out;
        // A missing file reads as empty text, so after clearRequests() the list is empty until the
        // next request is logged.
        std::istringstream lines(readText(folder_ / "requests.jsonl"));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) out.push_back(nlohmann::json::parse(line));
        return out;
    }
    void clearRequests() { std::filesystem::remove(folder_ / "requests.jsonl"); }
    std::string endpoint() const { return "https://127.0.0.1:" + std::to_string(port) + "/bugreport"; }
    std::string caFile() const { return (folder_ / "ca.pem").string(); }
    const std::filesystem::path& folder() const { return folder_; }

    int port = 0;
    std::string error;

private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
    int stdin_ = -1;
};

// The header's value, or nothing when the request did not carry it.
inline std::optional<std::string> header(const nlohmann::json& request, const std::string& name) {
    // Names match without regard to case and the first match wins. An empty value comes back as an
    // empty string, distinct from an absent header.
    for (const auto& h : request["headers"])
        if (strcasecmp(h[0].get<std::string>().c_str(), name.c_str()) == 0) return h[1].get<std::string>();
    return std::nullopt;
}

}  // namespace issue_test
