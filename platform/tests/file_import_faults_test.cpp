// Importing a file into a volume when the platform fails inside: an object
// that cannot be allocated, a copy that throws halfway. Nothing is left in
// the volume directory and the failure is reported.

#include "platform_objects_fixture.h"

#include "platform/exception.h"
#include "platform/ixar_file.h"

TEST_F(PlatformObjectsTest, AnImportThatFailsInsideLeavesNothingInTheVolume) {
    std::string source = dir_ + "/source.bin";
    write(source, std::string(100000, 'x'));
    struct Case {
        const char* call;
        pt::Fail kind;
    } cases[] = {{"EIMObject::new", pt::Fail::Code},
                 {"IxarFile::write", pt::Fail::Throw},
                 {"IxarFile::fsync", pt::Fail::Throw},
                 {"IxarFile::write", pt::Fail::Code}};
    for (const Case& c : cases) {
        pt::inject(c.call, 1, c.kind, 515001);
        tag_t file = 77;
        int rc = 0;
        bool threw = false;
        try {
            rc = IMF_import_file(source.c_str(), "part.prt", 8192, &file);
        } catch (const Vorn::Error::Exception& e) {
            threw = true;
            rc = e.code();
        }
        pt::clear_faults();
        EXPECT_NE(0, rc) << c.call;
        EXPECT_EQ(c.kind == pt::Fail::Throw, threw) << c.call;
        if (!threw) {
            EXPECT_EQ(NULLTAG, file) << c.call;
        }
        EXPECT_TRUE(listing(volumeDir_).empty()) << c.call << ": " << (listing(volumeDir_).empty() ? "" : listing(volumeDir_)[0]);
    }
}
