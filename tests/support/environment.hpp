#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// The environment of the test process and of the programs it starts.
namespace korvane::test {

// Changes to an environment: a value sets the variable, nullopt removes it.
using Environment = std::map<std::string, std::optional<std::string>>;

// This process's environment with changes applied, as NAME=value texts for execve.
std::vector<std::string> environmentWith(const Environment& changes);

// Sets (or, with nullopt, unsets) an environment variable for one scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    void apply(const std::optional<std::string>& value);
    std::string name_;
    std::optional<std::string> old_;
};

// The run starts from a clean environment: the proxy variables of whoever runs the tests
// are cleared once, before the first test, so that a developer's proxy never comes
// between a test and its loopback server. Tests that need a proxy set one for their own
// scope. Every file that includes this header registers it; it runs once.
bool registerCleanEnvironment();
[[maybe_unused]] static const bool kCleanEnvironmentRegistered = registerCleanEnvironment();

} // namespace korvane::test
