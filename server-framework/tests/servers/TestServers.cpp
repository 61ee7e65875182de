/*
 * Starts real SMB, SFTP, FTP and WebDAV servers on loopback ports, and an in-process HTTP server
 * with scripted answers, for the client tests to talk to. Each start function checks its programs,
 * makes a private folder, picks a port, writes what configuration the server needs and ends in
 * launch(), which waits until the port answers. Failure is reported by returning false with the
 * reason in error_, never by failing the test here. The SSH and FTP servers share one system
 * account, made on first use and removed when the program exits. Served content is a pattern
 * computed from the offset, so a test can work out the expected bytes of a range without reading
 * the file.
 */
#include "server-framework/tests/servers/TestServers.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include "platform/testsupport/TestSupport.h"
#include "server-framework/transfer/NetworkTimeouts.h"

namespace farshore::testservers {
namespace fs = std::filesystem;
using testsupport::runCommand;
using testsupport::writeFile;

// Depends on the offset alone. The product wraps modulo 2^64, and eight of its bits are mixed with
// the number of the 4096-byte block, so blocks differ from one another. Offset 0 gives 0x00 and
// offset 1 gives 0xCB.
uint8_t patternByte(uint64_t offset) {
    uint64_t x = offset * 0x9E3779B97F4A7C15ULL;
    return static_cast<uint8_t>((x >> 29) ^ (offset >> 12));
}

// Any slice agrees with the whole: patternBytes(650, 50) equals the last 50 bytes of
// patternBytes(0, 700). This is what lets tests check ranged reads.
std::string patternBytes(uint64_t offset, size_t count) {
    std::string out(count, '\0');
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<char>(patternByte(offset + i));
    return out;
}

// Writes one MiB at a time so that memory use does not grow with the file. The last block is cut
// to what is left, for example 1, 1 and 0.5 MiB for a size of 2.5 MiB; a size of 0 leaves an empty
// file. The result equals patternBytes(0, size).
void writePatternFile(const fs::path& path, uint64_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string block;
    const uint64_t chunk = 1 << 20;
    for (uint64_t at = 0; at < size; at += chunk) {
        block = patternBytes(at, static_cast<size_t>(std::min(chunk, size - at)));
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

namespace {

// Letters and digits only, so the text needs no escaping in a configuration file; characters that
// are easily confused, such as 0 and O, are left out. The alphabet must stay an array: sizeof
// counts its characters plus the closing zero, which the minus one excludes.
std::string randomText(size_t length) {
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device device;
    std::string out;
    for (size_t i = 0; i < length; ++i) out.push_back(alphabet[device() % (sizeof alphabet - 1)]);
    return out;
}

// Makes one shell word of any text. Inside single quotes nothing is special except the quote
// itself, which is written by closing, escaping and reopening: it's becomes 'it'\''s'. An empty
// text becomes '' and still counts as an argument.
std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    return out + "'";
}

// An account name is this prefix followed by the process id of its program. makeUser(), its exit
// handler and removeStaleUsers() all depend on that form, so change them together.
const char* kUserPrefix = "tvf";

// Accounts left behind by test programs that died before removing theirs.
void removeStaleUsers() {
    std::ifstream passwd("/etc/passwd");
    std::string line;
    // Names are collected first and deleted after the loop, because userdel rewrites the file that
    // is being read.
    std::vector<std::string> stale;
    while (std::getline(passwd, line)) {
        std::string name = line.substr(0, line.find(':'));
        // Only the prefix followed by nothing but digits counts as one of ours. An account such as
        // "tvfoo" passes this line but is dropped by the digit check below, so it is never
        // deleted.
        if (name.rfind(kUserPrefix, 0) != 0 || name.size() <= std::strlen(kUserPrefix)) continue;
        std::string digits = name.substr(std::strlen(kUserPrefix));
        if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t pid = static_cast<pid_t>(std::atol(digits.c_str()));
        // Signal 0 delivers nothing and only asks whether the process exists. ESRCH alone proves
        // it is gone; a refusal for lack of permission means it is alive, and its account must
        // stay because another test program may be using it.
        if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) stale.push_back(name);
    }
    for (const auto& name : stale) runCommand("userdel " + name + " >/dev/null 2>&1");
}

// Failure is reported through the returned object: error is set and name stays empty, which is
// what the callers test. The name is filled in only after useradd has succeeded. The object is
// never freed, so the reference given out by testUser() holds until the process ends.
TestUser* makeUser() {
    auto* user = new TestUser();
    if (geteuid() != 0) {
        user->error = "the server tests make a system account for the servers and must run as root";
        return user;
    }
    removeStaleUsers();
    std::string name = kUserPrefix + std::to_string(getpid());
    std::string password = randomText(24);
    // An account with this very process id, left by an earlier program, is not caught by
    // removeStaleUsers(), since that id is alive again: it is our own. Without this, useradd would
    // fail on the existing name.
    runCommand("userdel " + name + " >/dev/null 2>&1");
    // A login shell from /etc/shells is needed by vsftpd's PAM stack; the account lives only as long as the program.
    std::string hash;
    // The length check catches a command that reports success but prints no usable hash. The
    // output's line end is stripped below, because the hash has to be a single field of one line.
    if (runCommand("openssl passwd -6 " + quote(password), &hash) != 0 || hash.size() < 10) {
        user->error = "could not hash the test account's password (openssl)";
        return user;
    }
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
    // useradd takes the hash here, not the password. The hash contains dollar signs, which the
    // shell would expand if it were not quoted. The home directory is "/" and is not created.
    if (runCommand("useradd -M -N -d / -s /bin/sh -p " + quote(hash) + " " + name + " 2>&1") != 0) {
        user->error = "could not make the test account " + name;
        // Clears away whatever a failed useradd may have left, as no exit handler is registered on
        // this path.
        runCommand("userdel " + name + " >/dev/null 2>&1");
        return user;
    }
    user->name = name;
    user->password = password;
    // std::atexit takes a plain function pointer, so the lambda cannot capture the name and builds
    // it again from the process id. A program that is killed never gets here; the next run's
    // removeStaleUsers() cleans up after it.
    std::atexit([] { runCommand("userdel " + std::string(kUserPrefix) + std::to_string(getpid()) + " >/dev/null 2>&1"); });
    return user;
}

}  // namespace

// The account is made on the first call and kept in a local static, so tests that never start an
// SSH or FTP server do not need root for it. A failure is kept as well and is not tried again.
const TestUser& testUser() {
    static TestUser* user = makeUser();
    return *user;
}

// mkdtemp replaces the X characters in the string itself and creates the folder for its owner
// only. The wider mode lets servers that read under another account enter it. If it fails, path_
// stays empty.
ServedFolder::ServedFolder() {
    std::string pattern = "/tmp/farshore-served-XXXXXX";
    if (mkdtemp(pattern.data())) {
        path_ = pattern;
        chmod(path_.c_str(), 0755);
    }
}

// The error code keeps remove_all from throwing out of a destructor. The check for an empty path
// covers a constructor that could not make the folder.
ServedFolder::~ServedFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
}

// The tests depend on these names, sizes and offsets. The two 700-byte films start at different
// pattern offsets, 0 and 1000, so one cannot pass for the other.
void fillServedTree(const fs::path& root) {
    fs::create_directories(root / "Movies" / "Season 1");
    writeFile(root / "Movies" / "a b.mkv", patternBytes(1000, 700));
    writeFile(root / "a.mkv", patternBytes(0, 700));
    writeFile(root / "b.srt", "1\n00:00:01");
    writeFile(root / ".hidden", "hidden");
    writePatternFile(root / "pattern.bin", kPatternFileSize);
    // The link targets are relative, so they resolve wherever the tree is placed. "broken" is
    // given a target that does not exist on purpose.
    fs::create_directory_symlink("Movies", root / "latest");
    fs::create_symlink("a.mkv", root / "clip");
    fs::create_symlink("missing", root / "broken");
    // The capital X adds the search right to directories without making plain files executable.
    // Servers that read as the test account need both rights along the whole path.
    runCommand("chmod -R a+rX " + quote(root.string()));
    chmod(root.c_str(), 0755);
}

// Records the same text as missing and as error. The fixtures show the missing text first, so a
// machine without the package is told its name and not just that a start failed.
bool Server::need(const std::string& program) {
    if (testsupport::haveProgram(program)) return true;
    missing_ = program + " is not installed (scripts/packages/farshore.txt lists the package)";
    error_ = missing_;
    return false;
}

// Expects folder_ and port_ to be set by the caller and the server to stay in the foreground,
// since process_ watches the program it started. The server's log goes to the folder, and its text
// becomes part of the error when the server does not come up.
bool Server::launch(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                    const std::string& input) {
    if (!process_.start(argv, folder_ / "server.log", env, input)) {
        error_ = "could not start " + argv[0];
        return false;
    }
    // An open port is not enough: another program could be listening there while ours has already
    // ended, so the process must be running as well.
    if (!testsupport::waitForPort(port_, 60.0) || !process_.running()) {  // a loaded machine starts it slowly
        error_ = argv[0] + " did not come up on port " + std::to_string(port_) + ": " +
                 testsupport::readFile(folder_ / "server.log");
        process_.stop();
        return false;
    }
    // Drops the message of an earlier failed attempt, which matters for servers that are started
    // again.
    error_.clear();
    return true;
}

bool SambaServer::start(const fs::path& root) {
    if (!need("smbd") || !need("smbpasswd")) return false;
    if (geteuid() != 0) {
        error_ = "smbd must run as root for the tests";
        return false;
    }
    // Samba maps its users to system accounts, so smbpasswd could not add a name the system does
    // not know.
    if (!getpwnam(user_.c_str())) {
        error_ = "there is no \"" + user_ + "\" account for the Samba tests";
        return false;
    }
    password_ = randomText(20);
    folder_ = testsupport::makeTempDir("smbd");
    // These are the directories the configuration below points to; they are made before smbpasswd
    // and smbd use them.
    for (const char* dir : {"private", "lock", "state", "cache", "pid", "ncalrpc", "log"})
        fs::create_directories(folder_ / dir);
    port_ = testsupport::freeLoopbackPort();
    fs::path conf = folder_ / "smb.conf";
    std::string f = folder_.string();
    // All state goes to the private folder, so a Samba installed on the machine is neither read
    // nor changed. Both shares offer the same tree for reading only: "media" needs a login,
    // "guest" also admits clients without one.
    writeFile(conf, "[global]\n"
                    "server role = standalone server\n"
                    "smb ports = " + std::to_string(port_) + "\n"
                    "interfaces = 127.0.0.1\n"
                    "bind interfaces only = yes\n"
                    "private dir = " + f + "/private\n"
                    "lock directory = " + f + "/lock\n"
                    "state directory = " + f + "/state\n"
                    "cache directory = " + f + "/cache\n"
                    "pid directory = " + f + "/pid\n"
                    "ncalrpc dir = " + f + "/ncalrpc\n"
                    "log file = " + f + "/log/log.%m\n"
                    "passdb backend = tdbsam:" + f + "/private/passdb.tdb\n"
                    "load printers = no\n"
                    "printcap name = /dev/null\n"
                    "disable spoolss = yes\n"
                    "server min protocol = SMB2_02\n"
                    "guest account = " + user_ + "\n"
                    "[media]\n"
                    "path = " + root.string() + "\n"
                    "read only = yes\n"
                    "[guest]\n"
                    "path = " + root.string() + "\n"
                    "read only = yes\n"
                    "guest ok = yes\n");
    std::string out;
    // With -s smbpasswd reads the new password and its repetition from standard input, hence the
    // two equal lines. It must get the same configuration file as smbd, or the user would land in
    // the system's password database.
    if (runCommand("printf '%s\\n%s\\n' " + quote(password_) + " " + quote(password_) + " | smbpasswd -c " +
                       quote(conf.string()) + " -a -s " + user_ + " 2>&1",
                   &out) != 0) {
        error_ = "smbpasswd failed: " + out;
        return false;
    }
    // Foreground mode keeps smbd as the process that launch() started; a daemon that detached
    // would look as if it had ended.
    return launch({"smbd", "--foreground", "--no-process-group", "--debug-stdout", "-s", conf.string()});
}

// The full path is needed because sshd runs itself again for connections and refuses to start
// under a relative name. There is no folder argument: clients see the file system as the test
// account does, from its home "/".
bool SSHServer::start() {
    if (!need("/usr/sbin/sshd") || !need("ssh-keygen")) return false;
    const TestUser& user = testUser();
    if (user.name.empty()) {
        error_ = user.error;
        return false;
    }
    folder_ = testsupport::makeTempDir("sshd");
    port_ = testsupport::freeLoopbackPort();
    // sshd's privilege separation directory on Debian-style systems. It is normally made by the
    // system service, which does not run here.
    fs::create_directories("/run/sshd");
    if (!makeHostKey("ed25519")) return false;
    return run();
}

// Replaces the key of this server. Both old files go first, because ssh-keygen asks before it
// overwrites and nobody is there to answer; removing files that do not exist is no error.
bool SSHServer::makeHostKey(const std::string& keyType) {
    fs::path key = folder_ / "host_key";
    fs::remove(key);
    fs::remove(folder_ / "host_key.pub");
    std::string out;
    // For "rsa" the text carries a second option, so it is put into the command unquoted and
    // splits into separate arguments. Other types, such as "ed25519", pass through as they are.
    std::string type = keyType == "rsa" ? "rsa -b 2048" : keyType;
    if (runCommand("ssh-keygen -q -t " + type + " -N '' -f " + quote(key.string()) + " 2>&1", &out) != 0) {
        error_ = "ssh-keygen failed: " + out;
        return false;
    }
    return true;
}

// Needs folder_, port_ and the host key to exist already. The configuration is written anew at
// each start, with passwords as the only way to log in, the test account as the only user and SFTP
// as the only service.
bool SSHServer::run() {
    const TestUser& user = testUser();
    fs::path conf = folder_ / "sshd_config";
    writeFile(conf, "Port " + std::to_string(port_) + "\n"
                    "ListenAddress 127.0.0.1\n"
                    "HostKey " + (folder_ / "host_key").string() + "\n"
                    "PidFile " + (folder_ / "sshd.pid").string() + "\n"
                    "PasswordAuthentication yes\n"
                    "KbdInteractiveAuthentication no\n"
                    "PubkeyAuthentication no\n"
                    "AuthorizedKeysFile none\n"
                    "UsePAM no\n"
                    "StrictModes no\n"
                    "AllowUsers " + user.name + "\n"
                    "Subsystem sftp internal-sftp\n"
                    "ForceCommand internal-sftp\n"
                    "AllowTcpForwarding no\n"
                    "AllowAgentForwarding no\n"
                    "X11Forwarding no\n"
                    "PermitTTY no\n"
                    "MaxStartups 64\n"
                    "LogLevel VERBOSE\n"
                    // RSA host keys signed the old way too: the SSH library of the client knows no other, and a test
                    // that offers an RSA-only key must reach the host-key check rather than fail the key exchange.
                    "HostKeyAlgorithms +ssh-rsa\n");
    // -D keeps sshd in the foreground, and -e sends its log to standard error, where launch() can
    // pick it up for the error text.
    return launch({"/usr/sbin/sshd", "-D", "-e", "-f", conf.string()});
}

// The server is stopped first so that its port is free again. folder_ and port_ stay the same, so
// with a new key the client meets a known host and port that suddenly identifies itself
// differently. Without one, keyType is ignored and the old key is used.
bool SSHServer::restart(bool newHostKey, const std::string& keyType) {
    process_.stop();
    if (newHostKey && !makeHostKey(keyType)) return false;
    return run();
}

// Reads the whole log as it stands at this moment. A file that cannot be opened gives an empty
// string, so an empty result alone does not show that no command arrived.
std::string FTPServer::commandLog() const {
    std::ifstream in(folder_ / "vsftpd.log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FTPServer::start(const fs::path& root, bool logCommands) {
    if (!need("vsftpd")) return false;
    const TestUser& user = testUser();
    if (user.name.empty()) {
        error_ = user.error;
        return false;
    }
    folder_ = testsupport::makeTempDir("vsftpd");
    // vsftpd confines its unprivileged processes to this directory and wants it empty and not
    // writable for them.
    fs::create_directories(folder_ / "empty");
    chmod((folder_ / "empty").c_str(), 0755);
    port_ = testsupport::freeLoopbackPort();
    // Passive data ports: a block next to a free port, unlikely to be taken by anything else in this run.
    int passive = testsupport::freeLoopbackPort();
    // force_dot_files makes the server list hidden names, so leaving them out is up to the client.
    // The limits of 0 mean no limit, and the zero delay keeps tests with a wrong password fast.
    // Passive connections use 21 ports, from the chosen one to 20 above it.
    writeFile(folder_ / "vsftpd.conf",
              "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n"
              "listen_port=" + std::to_string(port_) + "\n"
              "anonymous_enable=NO\nlocal_enable=YES\nwrite_enable=NO\n"
              "pasv_enable=YES\npasv_address=127.0.0.1\n"
              "pasv_min_port=" + std::to_string(passive) + "\npasv_max_port=" + std::to_string(passive + 20) + "\n"
              "seccomp_sandbox=NO\nbackground=NO\n"
              "secure_chroot_dir=" + (folder_ / "empty").string() + "\n"
              "local_root=" + root.string() + "\n"
              "force_dot_files=YES\n" +
              std::string(logCommands ? "xferlog_enable=YES\nxferlog_std_format=NO\nlog_ftp_protocol=YES\n"
                                      : "xferlog_enable=NO\nlog_ftp_protocol=NO\n") +
              "vsftpd_log_file=" + (folder_ / "vsftpd.log").string() + "\n"
              "pam_service_name=vsftpd\nuserlist_enable=NO\n"
              "max_per_ip=0\nmax_clients=0\ndelay_failed_login=0\n");
    return launch({"vsftpd", (folder_ / "vsftpd.conf").string()});
}

// Links are followed with --copy-links, so "latest" appears as a folder and "clip" as a file. An
// empty user leaves out both credential options, and the server then asks for no login.
bool WebDAVServer::start(const fs::path& root, const std::string& user, const std::string& password, bool tls) {
    if (!need("rclone")) return false;
    folder_ = testsupport::makeTempDir("webdav");
    port_ = testsupport::freeLoopbackPort();
    std::vector<std::string> argv = {"rclone", "serve", "webdav", root.string(),
                                     "--addr", "127.0.0.1:" + std::to_string(port_), "--copy-links"};
    if (!user.empty()) {
        argv.insert(argv.end(), {"--user", user, "--pass", password});
    }
    if (tls) {
        if (!need("openssl")) return false;
        fs::path cert = folder_ / "cert.pem", key = folder_ / "key.pem";
        std::string out;
        // Makes a new key and a self-signed certificate at each start, good for two days. With
        // -nodes the key is stored without a passphrase, as nobody could type one.
        if (runCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout " +
                           quote(key.string()) + " -out " + quote(cert.string()) + " 2>&1",
                       &out) != 0) {
            error_ = "openssl failed: " + out;
            return false;
        }
        argv.insert(argv.end(), {"--cert", cert.string(), "--key", key.string()});
    }
    // Points rclone at a configuration path in the private folder, so settings of whoever runs the
    // tests have no influence.
    return launch(argv, {{"RCLONE_CONFIG", (folder_ / "rclone.conf").string()}});
}

namespace {
// A small Python WebDAV server that accepts Digest logins only. It notes every request before
// checking it, recomputes the response hash from the password and the header's fields, and
// compares the two. A range is cut to the file: bytes 650 to 4745 of a 700-byte file give a 206
// with 650 to 699, and a start at 700 gives a 416. The text is written out verbatim, so its
// indentation is part of the program.
const char* const kDigestWebDAVScript = R"PY(
import hashlib, html, os, secrets, sys, urllib.parse, urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

root, port, user, log = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
password = os.environ["DAV_PASSWORD"]
realm = "tavren-test"

def md5(text):
    return hashlib.md5(text.encode()).hexdigest()

def fields(value):
    out = {}
    for part in urllib.request.parse_http_list(value):
        if "=" in part:
            k, v = part.split("=", 1)
            out[k.strip()] = v.strip().strip('"')
    return out

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass

    def note(self, scheme):
        with open(log, "a") as f:
            f.write("%s %s %s\n" % (self.command, self.path, scheme))

    def authorised(self):
        value = self.headers.get("Authorization", "")
        scheme = value.split(" ", 1)[0] if value else "-"
        self.note(scheme)
        if scheme != "Digest":
            return False
        f = fields(value[7:])
        if f.get("username") != user or f.get("realm") != realm:
            return False
        ha1 = md5("%s:%s:%s" % (user, realm, password))
        ha2 = md5("%s:%s" % (self.command, f.get("uri", "")))
        if "qop" in f:
            want = md5(":".join([ha1, f.get("nonce", ""), f.get("nc", ""), f.get("cnonce", ""), f["qop"], ha2]))
        else:
            want = md5("%s:%s:%s" % (ha1, f.get("nonce", ""), ha2))
        return f.get("response") == want

    def refuse(self):
        body = b"<html><body>401 Unauthorized</body></html>"
        self.send_response(401)
        self.send_header("WWW-Authenticate", 'Digest realm="%s", qop="auth", nonce="%s", algorithm=MD5' %
                         (realm, secrets.token_hex(16)))
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def empty(self, status, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def local(self):
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        full = os.path.realpath(os.path.join(root, path.lstrip("/")))
        if full != os.path.realpath(root) and not full.startswith(os.path.realpath(root) + "/"):
            return None, path
        return full, path

    def drain(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        if length:
            self.rfile.read(length)

    def do_PROPFIND(self):
        self.drain()
        if not self.authorised():
            return self.refuse()
        full, path = self.local()
        if full is None or not os.path.exists(full):
            return self.empty(404)
        def entry(fs_path, href):
            if os.path.isdir(fs_path):
                prop = "<D:resourcetype><D:collection/></D:resourcetype>"
            else:
                prop = "<D:resourcetype/><D:getcontentlength>%d</D:getcontentlength>" % os.path.getsize(fs_path)
            return ("<D:response><D:href>%s</D:href><D:propstat><D:prop>%s</D:prop>"
                    "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>" %
                    (html.escape(urllib.parse.quote(href)), prop))
        items = [entry(full, path)]
        if os.path.isdir(full) and self.headers.get("Depth", "1") != "0":
            base = path if path.endswith("/") else path + "/"
            for name in sorted(os.listdir(full)):
                child = os.path.join(full, name)
                items.append(entry(child, base + name + ("/" if os.path.isdir(child) else "")))
        body = ('<?xml version="1.0" encoding="utf-8"?><D:multistatus xmlns:D="DAV:">%s</D:multistatus>' %
                "".join(items)).encode()
        self.send_response(207)
        self.send_header("Content-Type", "application/xml; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if not self.authorised():
            return self.refuse()
        full, _ = self.local()
        if full is None or not os.path.isfile(full):
            return self.empty(404)
        size = os.path.getsize(full)
        first, last, status = 0, size - 1, 200
        value = self.headers.get("Range", "")
        if value.startswith("bytes="):
            a, _, b = value[6:].partition("-")
            first = int(a) if a else 0
            last = min(int(b), size - 1) if b else size - 1
            status = 206
            if first >= size:
                return self.empty(416, [("Content-Range", "bytes */%d" % size)])
        self.send_response(status)
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(last - first + 1))
        if status == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, size))
        self.end_headers()
        if self.command == "HEAD":
            return
        with open(full, "rb") as f:
            f.seek(first)
            left = last - first + 1
            while left > 0:
                chunk = f.read(min(left, 65536))
                if not chunk:
                    break
                try:
                    self.wfile.write(chunk)
                except OSError:
                    return
                left -= len(chunk)

    do_HEAD = do_GET

ThreadingHTTPServer.daemon_threads = True
ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()
)PY";
}  // namespace

// The order of the arguments must match the script's sys.argv. The password goes through the
// environment, so it does not appear in the process list, and the script stops at once if the
// variable is not set.
bool DigestWebDAVServer::start(const fs::path& root, const std::string& user, const std::string& password) {
    if (!need("python3")) return false;
    folder_ = testsupport::makeTempDir("digestdav");
    port_ = testsupport::freeLoopbackPort();
    testsupport::writeFile(folder_ / "server.py", kDigestWebDAVScript);
    return launch({"python3", (folder_ / "server.py").string(), root.string(), std::to_string(port_), user,
                   (folder_ / "requests.log").string()},
                  {{"DAV_PASSWORD", password}});
}

// One line per request with method, path and scheme, for example "PROPFIND /Movies/ Digest"; a "-"
// stands for a request without an Authorization header. A test can tell from it when the client
// first sent its login.
std::string DigestWebDAVServer::requestLog() const { return testsupport::readFile(folder_ / "requests.log"); }

// The time-outs are shared by the whole program, so the old values are read in the initialiser
// list, before set() replaces them. The destructor puts them back, and nested guards unwind
// correctly because the inner one ends first.
ShortTimeouts::ShortTimeouts(double connectSeconds, double ioSeconds)
    : connect_(NetworkTimeouts::connect()), io_(NetworkTimeouts::io()) {
    NetworkTimeouts::set(connectSeconds, ioSeconds);
}

ShortTimeouts::~ShortTimeouts() { NetworkTimeouts::set(connect_, io_); }

ScriptedHTTPServer::ScriptedHTTPServer(Handler handler)
    : handler_(std::move(handler)),
      server_(std::make_unique<testsupport::LoopbackHTTPServer>(
          [this](const auto& received, auto& connection) { serve(received, connection); })) {}

// The server goes first and explicitly, because its callback uses the handler, the mutexes and the
// request list of this object.
ScriptedHTTPServer::~ScriptedHTTPServer() { server_.reset(); }

// Returns a copy made under the lock, so a test can walk through it while further requests arrive.
// Each call is a new snapshot.
std::vector<ScriptedHTTPServer::Request> ScriptedHTTPServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

// Turns the received head into a Request, records it, asks the handler and sends the answer. The
// handler sees header names in lower case, and of a repeated header only the last value.
void ScriptedHTTPServer::serve(const testsupport::LoopbackHTTPServer::Request& received,
                               testsupport::LoopbackHTTPServer::Connection& connection) {
    // Held for the whole exchange, so requests are answered one at a time and a handler needs no
    // locking of its own. A slow answer makes the next request wait. The list has its own mutex,
    // so requests() is not held up meanwhile.
    std::lock_guard<std::mutex> serving(serving_);
    Request request;
    std::istringstream head(received.head);
    std::string line;
    std::getline(head, line);
    std::istringstream first(line);
    // Reading by white space splits "PROPFIND /dav/ HTTP/1.1" into method and target; the version
    // is left unread.
    first >> request.method >> request.target;
    while (std::getline(head, line)) {
        // getline removes only the line feed, so the carriage return that HTTP puts before it
        // would otherwise become part of the value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        // The cast is needed because tolower is undefined for negative values, which a plain char
        // above 0x7F can have.
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        // For an empty value or one of blanks the search finds nothing and returns the largest
        // index, so erase clears the whole value.
        value.erase(0, value.find_first_not_of(' '));
        request.headers[name] = value;
    }
    // Part of the body may have come in together with the head; the rest is fetched below, up to
    // the announced length, which counts as 0 when the header is absent.
    request.body = received.bodyStart;
    size_t length = request.headers.count("content-length") ? std::stoul(request.headers["content-length"]) : 0;
    connection.receive(request.body, length);
    {
        // Recorded before the answer is sent, so a test whose client has its answer will find the
        // request in the list.
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
    }
    Response response = handler_(request);
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
    for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
    // Length and connection headers are added here for every answer, so a handler must not supply
    // them itself. Each connection carries one exchange.
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n";
    if (response.secondsPerByte > 0) {
        // The head goes out at once and the body byte by byte: at 0.05 seconds per byte 1000 bytes
        // take 50 seconds. The loop ends early when the client has hung up or the server is
        // stopping; otherwise the lock above would stay held for the full time.
        bool open = connection.send(out);
        for (size_t i = 0; open && i < response.body.size() && !connection.stopping(); ++i) {
            open = connection.send(response.body.data() + i, 1);
            std::this_thread::sleep_for(std::chrono::duration<double>(response.secondsPerByte));
        }
        return;
    }
    connection.send(out + response.body);
}

}  // namespace farshore::testservers
