// A fixture for the object services beyond the persistence layer: a fresh
// temporary directory holding the database file and a volume directory,
// the Widget class of the persistence tests, and file helpers.
#pragma once

#include "persistence_fixture.h"
#include "platform/ixar_file.h"
#include "platform/reservation.h"
#include "platform/sites.h"
#include "platform/volumes.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

class PlatformObjectsTest : public PersistenceTest {
protected:
    // The order matters: path() builds the database's name from dir_, so dir_ is set before the
    // base class's set-up runs, and the volume is made last, once that set-up has finished.
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/platobjXXXXXX";
        // mkdtemp overwrites the six X's in place with a unique suffix, so it needs the writable
        // buffer of templ, which afterwards holds the real name.
        ASSERT_NE(nullptr, mkdtemp(&templ[0]));
        dir_ = templ;
        PersistenceTest::SetUp();
        volumeDir_ = dir_ + "/vol";
        volume_ = pt::make_volume(volumeDir_);
        ASSERT_NE(NULLTAG, volume_);
    }
    void TearDown() override {
        // The database file lies inside dir_, so the base class finishes with it before the whole
        // tree is removed.
        PersistenceTest::TearDown();
        std::string cmd = "rm -rf '" + dir_ + "'";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
    }
    std::string path() override { return dir_ + "/test.db"; }

    // The names in a directory (without "." and ".."), sorted.
    static std::vector<std::string> listing(const std::string& d) {
        std::vector<std::string> out;
        if (DIR* h = opendir(d.c_str())) {
            while (dirent* e = readdir(h))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
            closedir(h);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // A volume file name without the unique suffix its session gave it
    // ("_<token>_<n>" before the extension).
    static std::string plain(const std::string& volumeName) {
        const std::string& n = volumeName;
        size_t dot = n.rfind('.');
        bool hasExt = dot != std::string::npos && dot != 0;
        std::string stem = hasExt ? n.substr(0, dot) : n, ext = hasExt ? n.substr(dot) : std::string();
        size_t under = stem.rfind('_');
        if (under == std::string::npos || under + 1 == stem.size() ||
            stem.find_first_not_of("0123456789", under + 1) != std::string::npos || under < 9 ||
            stem[under - 9] != '_' || stem.substr(under - 8, 8).find_first_not_of("0123456789abcdef") != std::string::npos)
            return n;
        return stem.substr(0, under - 9) + ext;
    }
    // The names in a volume directory without their unique suffixes, sorted.
    static std::vector<std::string> plainListing(const std::string& d) {
        std::vector<std::string> out;
        for (const std::string& n : listing(d)) out.push_back(plain(n));
        std::sort(out.begin(), out.end());
        return out;
    }
    static void write(const std::string& p, const std::string& content) {
        std::ofstream out(p, std::ios::binary);
        out << content;
    }
    static std::string read(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static bool exists(const std::string& p) {
        struct stat st;
        return ::stat(p.c_str(), &st) == 0;
    }
    // A new file object holding `content`, unsaved unless `save`.
    IxarFile* file(const char* name, const std::string& content, bool save = true) {
        std::string src = dir_ + "/src.tmp";
        write(src, content);
        IxarFile* f = nullptr;
        EXPECT_TRUE(IxarFile::createInstance(4096, name, &f).ok());
        if (!f) return nullptr;
        EXPECT_TRUE(f->copyIn(src.c_str()).ok());
        if (save) {
            EXPECT_TRUE(f->save().ok());
        }
        std::remove(src.c_str());
        return f;
    }

    std::string dir_, volumeDir_;
    tag_t volume_ = NULLTAG;
};
