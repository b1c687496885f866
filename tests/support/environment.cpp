#include "support/environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

extern char** environ;

namespace korvane::test {
namespace {

// The variables libcurl and the launcher's client read to pick a proxy, and the CGI
// marker under which HTTP_PROXY is ignored.
constexpr const char* kProxyVariables[] = {
    "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",    "ALL_PROXY",
    "all_proxy",  "NO_PROXY",   "no_proxy",    "REQUEST_METHOD",
};

class CleanEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        for (const char* name : kProxyVariables)
            ::unsetenv(name);
    }
};

} // namespace

std::vector<std::string> environmentWith(const Environment& changes) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        std::string text(*entry);
        std::size_t equals = text.find('=');
        if (equals != std::string::npos)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value)
            variables[name] = *value;
        else
            variables.erase(name);
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : variables)
        result.push_back(name + "=" + value);
    return result;
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name))
        old_ = old;
    apply(value);
}

ScopedEnv::~ScopedEnv() {
    apply(old_);
}

void ScopedEnv::apply(const std::optional<std::string>& value) {
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

bool registerCleanEnvironment() {
    // gtest owns the environment and runs its SetUp before the first test.
    static const bool registered =
        (::testing::AddGlobalTestEnvironment(new CleanEnvironment), true);
    return registered;
}

} // namespace korvane::test
