// Stand-ins for a system utility that hold a run at a known point without
// any timing: one call waits until the test releases it.
#pragma once

#include <string>

namespace testing_support {

// Writes `bin`/`name`, a stand-in for the utility `name`. Its call number
// `call` (counting from 1) creates the file `held` and waits until the file
// `release` exists (at most a minute, so nothing hangs); every call then runs
// the real utility, looked up in this process's PATH as it is now. Returns
// `bin`. The caller puts `bin` ahead of the real utility in the PATH of the
// process under test.
std::string WriteHeldUtility(const std::string& bin, const std::string& name, const std::string& held,
                             const std::string& release, int call = 1);

// While it exists, a held stand-in for the utility `name`, written below
// `directory`, comes first in this process's PATH: for code under test that
// runs the utility from this process. Its call number `call` (counting from
// 1) is the one held.
class UtilityHold {
public:
    UtilityHold(const std::string& directory, const std::string& name, int call = 1);
    // Releases the stand-in and puts PATH back.
    ~UtilityHold();
    UtilityHold(const UtilityHold&) = delete;
    UtilityHold& operator=(const UtilityHold&) = delete;

    // True once the held call is waiting (or has waited).
    bool Held() const;
    void Release() const;
    // Waits, at most `limitMilliseconds`, until the held call waits.
    bool WaitUntilHeld(int limitMilliseconds = 30000) const;

private:
    std::string directory_;
    std::string savedPath_;
};

}  // namespace testing_support
