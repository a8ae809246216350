// Runs unziplib-extract as local users that the test makes up (numeric
// uids, no /etc/passwd entry needed, through setpriv), each with a home of
// its own, from a copy of the tool that every user can reach (the checkout
// may sit in a folder only its owner may enter).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ArchiveCaseSupport.h"

namespace unziptest {

class OtherUsers {
public:
    // The uids of the users this test may run as (two, unique to these tests).
    static constexpr unsigned kVictim = 23101;
    static constexpr unsigned kCoUser = 23102;

    // Needs root (setpriv changes the user); Usable() is false without it.
    OtherUsers();
    bool Usable() const { return usable_; }
    // A folder every user may enter, for the test's destinations.
    const fs::path& Shared() const { return base_.Path(); }
    // The user's home, made on first use (0700, the user's own).
    fs::path Home(unsigned uid) const;

    // Runs command (a shell command line) as uid, its HOME the user's own.
    int Shell(unsigned uid, const std::string& command) const;
    // Runs unziplib-extract ARCHIVE DEST as uid; output receives standard
    // output and error together.
    int Extract(unsigned uid, const fs::path& archive, const fs::path& dest, std::string* output = nullptr) const;
    // The tool's command, for the caller's own command lines.
    std::string Tool() const;

    // Makes path and its contents uid's.
    static void GiveTo(const fs::path& path, unsigned uid);

private:
    TempDir base_{"uh-users"};
    bool usable_ = false;
};

// A table of cases run as other users: each case skips, saying why, where
// the users cannot be had.
template <class Case>
class WithOtherUsers : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        if (!users.Usable())
            GTEST_SKIP() << "needs root and setpriv to run as other users";
    }
    OtherUsers users;
};

} // namespace unziptest
