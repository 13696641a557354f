// Errors that end the launch sequence; their texts are shown to the user as they stand (code page 1252).
#pragma once

#include <stdexcept>
#include <string>

namespace wimzel {

class WimzelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ERegistryException : public WimzelError {
public:
    using WimzelError::WimzelError;
};

class EIniFileException : public WimzelError {
public:
    using WimzelError::WimzelError;
};

class EFileError : public WimzelError {
public:
    using WimzelError::WimzelError;
};

// Puts Argument in place of the single %s in Pattern.
std::string FormatMessageText(const std::string& pattern, const std::string& argument);

}  // namespace wimzel
