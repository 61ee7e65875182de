#pragma once
// The one error of the server framework: a record carrying the text shown to the user, either a fixed English text or
// a text taken from the library underneath. Completions take an optional FarshoreError; operations that fail by
// throwing throw it.
#include <exception>
#include <string>

namespace farshore {

class FarshoreError : public std::exception {
public:
    explicit FarshoreError(std::string description) : description_(std::move(description)) {}
    const std::string& description() const { return description_; }
    const std::string& localizedDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }
    bool operator==(const FarshoreError& other) const { return description_ == other.description_; }

private:
    std::string description_;
};

}  // namespace farshore
