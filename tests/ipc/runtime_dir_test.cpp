// Where the socket goes, and the checks that keep its directory private.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "ipc/RuntimeDir.h"

namespace {

using namespace platform::ipc;

// Gives each test its own temporary directory to stand in for the system's tmp root, and the
// effective uid that the directories made in it will have. Paths are resolved through Inputs(), so
// the real runtime and tmp directories are left alone.
class RuntimeDirTest : public testing::Test {
protected:
    void SetUp() override
    {
        fRoot = fTemp.Path().string();
        fUid = geteuid();
    }

    // The mode is set by chmod() because mkdir() masks its mode with the umask: under umask 077 a
    // request for 0701 would come out as 0700. The checks are EXPECT because ASSERT cannot be used
    // in a function that returns a value.
    std::string MakeDir(const std::string& name, mode_t mode)
    {
        std::string path = fRoot + "/" + name;
        EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path;
    }

    // Leaves the explicit, environment and runtime paths at their defaults, so ResolveSocketPath()
    // ends at the fallback unless a test fills one in.
    SocketPathInputs Inputs() const
    {
        SocketPathInputs inputs;
        inputs.tmpRoot = fRoot;
        inputs.uid = fUid;
        return inputs;
    }

    // The uid is part of the name, so users sharing one tmp root get separate directories: uid
    // 1000 gets orvalin-1000.
    std::string FallbackDir() const { return fRoot + "/orvalin-" + std::to_string(fUid); }

    TempDir fTemp{"runtime_dir"};
    std::string fRoot;
    uid_t fUid;
};

// Sources are added from weakest to strongest without clearing the earlier ones, so each step
// shows the new one winning over those already set.
TEST_F(RuntimeDirTest, ChoosesThePathInOrderOfPrecedence)
{
    std::string runtime = MakeDir("run", 0700);
    SocketPathInputs inputs = Inputs();
    inputs.runtimeDir = runtime;
    EXPECT_EQ(ResolveSocketPath(inputs).Value(), runtime + "/orvalin-media.sock");
    // This path and the explicit one come back exactly as given; only a runtime directory has a
    // socket name appended.
    inputs.environmentPath = "/env/path.sock";
    EXPECT_EQ(ResolveSocketPath(inputs).Value(), "/env/path.sock");
    inputs.explicitPath = "/explicit/path.sock";
    EXPECT_EQ(ResolveSocketPath(inputs).Value(), "/explicit/path.sock");
}

TEST_F(RuntimeDirTest, FallsBackToAPrivateDirectoryUnderTmp)
{
    // No runtime dir, and one that is open to others: both use the fallback.
    std::string open = MakeDir("open", 0755);
    // The second pass finds the fallback directory the first one left behind, so both creating and
    // reusing it are covered.
    for (const std::string& runtime : {std::string(), open}) {
        SCOPED_TRACE(runtime);
        SocketPathInputs inputs = Inputs();
        inputs.runtimeDir = runtime;
        auto path = ResolveSocketPath(inputs);
        ASSERT_FALSE(path.IsError()) << path.GetError().message;
        EXPECT_EQ(path.Value(), FallbackDir() + "/media.sock");
        struct stat info;
        // lstat() does not follow links, so a link to a directory would fail the next check.
        ASSERT_EQ(lstat(FallbackDir().c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        // The mask drops the file type but keeps the setuid, setgid and sticky bits, so none of
        // those may be set either.
        EXPECT_EQ(info.st_mode & 07777, 0700u);
    }
}

TEST_F(RuntimeDirTest, RefusesADirectoryOthersCouldReach)
{
    std::string good = MakeDir("good", 0700);
    std::string link = fRoot + "/link";
    ASSERT_EQ(symlink(good.c_str(), link.c_str()), 0);
    std::string file = fRoot + "/file";
    // If open() fails, close(-1) fails too, so one assertion covers both calls.
    ASSERT_EQ(close(open(file.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    struct Case {
        std::string path;
        uid_t uid;
        std::string message;
    } cases[] = {
        {link, fUid, link + ": is a symbolic link"},
        {file, fUid, file + ": is not a directory"},
        {MakeDir("group", 0750), fUid, fRoot + "/group: has mode 0750, not 0700"},
        {MakeDir("others", 0701), fUid, fRoot + "/others: has mode 0701, not 0700"},
        {MakeDir("unwritable", 0500), fUid, fRoot + "/unwritable: has mode 0500, not 0700"},
        {good, fUid + 1,
         good + ": is owned by uid " + std::to_string(fUid) + ", not " + std::to_string(fUid + 1)},
        {fRoot + "/missing", fUid, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto checked = CheckPrivateDirectory(c.path, c.uid);
        ASSERT_TRUE(checked.IsError()) << c.path;
        // An empty message means that any error will do, as for the missing directory.
        if (!c.message.empty()) {
            EXPECT_EQ(checked.GetError().message, c.message);
        }
    }
    // The same directory passes with its real owner, so the uid case above failed on ownership
    // alone.
    EXPECT_FALSE(CheckPrivateDirectory(good, fUid).IsError());
}

TEST_F(RuntimeDirTest, RefusesAFallbackDirectorySomeoneElsePrepared)
{
    std::string elsewhere = MakeDir("elsewhere", 0700);
    struct Case {
        const char* what;
        void (*prepare)(const std::string& fallback, const std::string& elsewhere);
    } cases[] = {
        {"a symbolic link",
         [](const std::string& f, const std::string& e) {
             // The target is itself a private 0700 directory, so the link is the only thing to
             // object to.
             ASSERT_EQ(symlink(e.c_str(), f.c_str()), 0);
         }},
        {"open to others",
         [](const std::string& f, const std::string&) {
             ASSERT_EQ(mkdir(f.c_str(), 0700), 0);
             ASSERT_EQ(chmod(f.c_str(), 0777), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case prepared. remove_all() deletes a link without following
        // it, so the target survives.
        std::filesystem::remove_all(FallbackDir());
        c.prepare(FallbackDir(), elsewhere);
        auto path = ResolveSocketPath(Inputs());
        ASSERT_TRUE(path.IsError());
        EXPECT_EQ(path.GetError().code, B_PERMISSION_DENIED);
        // Searching backwards from position 0 can only match at the start, which makes this a
        // prefix test.
        EXPECT_EQ(path.GetError().message.rfind(FallbackDir() + ": ", 0), 0u)
            << path.GetError().message;
    }
    // A fallback directory owned by another user, when root can make one.
    if (geteuid() == 0) {
        std::filesystem::remove_all(FallbackDir());
        ASSERT_EQ(mkdir(FallbackDir().c_str(), 0700), 0);
        // Mode 0700 is already right here, which leaves the owner as the only reason to refuse.
        ASSERT_EQ(chown(FallbackDir().c_str(), 65534, 65534), 0);
        EXPECT_TRUE(ResolveSocketPath(Inputs()).IsError());
    }
}

// Sets an environment variable for the life of a scope.
class ScopedVariable {
public:
    // A null value unsets the variable. The old value is copied before the change because setenv()
    // may invalidate what getenv() returned. The name is kept as a pointer and must outlive the
    // object.
    ScopedVariable(const char* name, const char* value) : fName(name)
    {
        const char* old = std::getenv(name);
        fHad = old != nullptr;
        if (fHad)
            fOld = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedVariable()
    {
        // fHad tells a variable that was unset from one that was empty, so the first is removed
        // again and not left as an empty string.
        if (fHad)
            setenv(fName, fOld.c_str(), 1);
        else
            unsetenv(fName);
    }

private:
    const char* fName;
    bool fHad;
    std::string fOld;
};

TEST_F(RuntimeDirTest, ReadsTheEnvironment)
{
    std::string runtime = MakeDir("xdg", 0700);
    ScopedVariable xdg("XDG_RUNTIME_DIR", runtime.c_str());
    {
        ScopedVariable socket(kSocketPathVariable, "/from/env.sock");
        EXPECT_EQ(DefaultSocketPath().Value(), "/from/env.sock");
        EXPECT_EQ(DefaultSocketPath("/from/flag.sock").Value(), "/from/flag.sock");
    }
    // Needed even after the inner scope, whose end puts back any value the test was started with;
    // that value would win over the runtime directory.
    ScopedVariable noSocket(kSocketPathVariable, nullptr);
    EXPECT_EQ(DefaultSocketPath().Value(), runtime + "/orvalin-media.sock");
}

}  // namespace
