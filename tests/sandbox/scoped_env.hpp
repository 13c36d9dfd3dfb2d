/*
 * Changes variables of the running process, each change first recording the variable's earlier
 * state, which the destructor then restores.
 */
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::testing {

// Sets and unsets environment variables for one test and puts the old values back after it.
class ScopedEnv {
  public:
    ScopedEnv() = default;
    // A copy would restore the same values a second time.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        // Backwards, because a name changed twice is saved twice: its oldest entry has to be
        // written last.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }

    ScopedEnv& set(const std::string& name, const std::string& value) {
        save(name);
        ::setenv(name.c_str(), value.c_str(), 1);
        return *this;
    }
    ScopedEnv& unset(const std::string& name) {
        save(name);
        ::unsetenv(name.c_str());
        return *this;
    }

  private:
    void save(const std::string& name) {
        const char* old = std::getenv(name.c_str());
        // The value is copied, as a later setenv may invalidate getenv's pointer. No value means
        // unset, which differs from empty.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tolvane::testing
