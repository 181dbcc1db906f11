// The export and import engine between two database files: a round trip of
// objects with a file, a second import that updates, users and groups
// matched by name, a transfer that is whole or absent, and the table of
// hostile transfers refused at the receiving site with nothing written.

#include "file_fixture.h"

#include "platform/bier.h"
#include "platform/error_store.h"
#include "platform/ixar_file.h"
#include "platform/memory.h"
#include "platform/persistence.h"
#include "platform/records.h"
#include "platform/session.h"
#include "platform/sites.h"
#include "platform/testing.h"
#include "platform/testing_platform_objects.h"
#include "platform/volumes.h"

#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

namespace {

// The manifest carries these ids as text, and the tests below spell them out ("source 4101",
// "target 4202"), so a change here has to be made there too.
const int kSiteA = 4101;
const int kSiteB = 4202;

// A test class whose "parts" and "file" travel with it (flag 0x1000) and
// whose "other" does not.
class Crate : public WorkspaceObject {
public:
    POMString label;
    POMInteger count;
    POMTagList parts;
    POMTag file;
    POMTag other;
    POMStringList names;
    POMDate when;
    // Binds each member to its attribute by position in two parallel arrays, so their order and
    // the loop's 7 must change together. The names must match those in define_crate; the member
    // when goes by "when_done".
    Crate() {
        POMClass* def = nullptr;
        POMObject::restorePomDefinition("Crate", &def);
        POMAttribute* h[] = {&label, &count, &parts, &file, &other, &names, &when};
        const char* a[] = {"label", "count", "parts", "file", "other", "names", "when_done"};
        for (int i = 0; i < 7; ++i) {
            h[i]->pomDeclare(def, a[i]);
            h[i]->pomInstance(this);
        }
    }
    // Handed to CXPOM::registerConstructor in SetUp, so that the platform can make a Crate from
    // its class name.
    static POMObject* make() { return new Crate; }
};

void define_crate() {
    // open() calls this for each database it opens, and one opened before already has the class.
    if (classDefined("Crate")) return;
    POMClass* c = definePOMClass("Crate", "WorkspaceObject", 0, "TEST");
    definePOMString("label", c, 32, 0);
    definePOMInteger("count", c, 0);
    // The export flag on parts and file is what makes them travel when only the root crate is
    // named in the export.
    definePOMTagList("parts", c, POM_untyped_reference, 0, BIER_EXPORTED_ATTRIBUTE);
    definePOMTag("file", c, POM_untyped_reference, 0, BIER_EXPORTED_ATTRIBUTE);
    definePOMTag("other", c, POM_untyped_reference, 0, 0);
    definePOMStringList("names", c, 32, 0);
    definePOMDate("when_done", c, 0);
    savePOMClass(c);
}

// Tests carry objects from one database to the other as this text and turn it back into a tag with
// by_uid. The string is a block of its own and is freed here; a null answer gives an empty text.
std::string uid(tag_t t) {
    char* s = POM_tag_to_string(t);
    std::string out = s ? s : "";
    SM_free(s);
    return out;
}

// The saved instances of a class (and its subclasses).
int count_rows(const char* table) {
    TagList all;
    POMObject::extent(table, all);
    return all.size();
}

int files_in(const std::string& dir) {
    int n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        // Names starting with a dot are passed over, which also leaves out "." and "..". A
        // directory that cannot be opened counts as 0.
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

std::vector<std::string> names_in(const std::string& dir) { return pt::directory_names(dir); }

class Exchange : public FileFixture {
protected:
    void SetUp() override {
        FileFixture::SetUp();
        // Comes before the first open(), so that crates read from a database can be built as Crate
        // objects.
        CXPOM::registerConstructor("Crate", Crate::make);
    }
    void TearDown() override {
        // The database is closed before the base fixture takes down its own state, the reverse of
        // the order in SetUp.
        POM_close_database();
        FileFixture::TearDown();
    }

    // Opens (making when new) the database of a site with its volume.
    void open(const std::string& name, int siteId) {
        // One database is open at a time. Tags and Crate pointers taken before a switch are not
        // carried over it; tests look objects up again by uid.
        POM_close_database();
        // Has to precede the open, since a new database gets its site id then. The check after the
        // open also covers a database opened again.
        pt::set_next_site_id(siteId);
        ASSERT_EQ(0, POM_open_database(path(name + ".db").c_str()));
        ASSERT_EQ(siteId, pt::local_site_id());
        define_crate();
        tag_t vol = NULLTAG;
        // On a later open the volume is found by name and made current again; only the first open
        // creates its directory.
        if (VM_find_volume(name.c_str(), &vol) == 0 && vol) VM_set_current_volume(vol, nullptr);
        else ASSERT_EQ(0, VM_create_volume(name.c_str(), path(name + ".vol").c_str(), &vol));
    }

    tag_t site(int id) {
        tag_t s = NULLTAG;
        EXPECT_EQ(0, POM_create_site(("site " + std::to_string(id)).c_str(), id, &s));
        return s;
    }

    // Makes a crate in memory with its definition, values and owners, but does not save it. The
    // caller fills in references and then passes the tag to POM_save_instances.
    tag_t make_crate(const char* label, int count) {
        Crate* c = new Crate;
        c->pomDefinition(nullptr);
        POMClass* def = nullptr;
        POMObject::restorePomDefinition("Crate", &def);
        c->pomDefinition(def);
        EXPECT_TRUE(c->create().ok());
        c->objectName(label);
        c->label.assign(label);
        c->count.assign(count);
        tag_t t = c->tag();
        // Owned by the current user and group, which the round trip expects to find again at the
        // receiving site, matched by name.
        EXPECT_EQ(0, POM_set_owners(1, &t, loginUser::currentUserTag(), loginUser::currentGroupTag()));
        return c->tag();
    }

    // The pointer belongs to the platform and callers do not delete it. It is null when the tag
    // cannot be resolved, which also fails the test.
    Crate* crate(tag_t t) {
        Crate* c = nullptr;
        EXPECT_TRUE(Tag(t).object<Crate>(&c).ok());
        return c;
    }

    // At site A: a crate with a file and two parts (the second holds a date
    // and names), exported to B. Fills the uids of what travels.
    void export_from_a(const std::string& transfer, unsigned options = 0) {
        open("a", kSiteA);
        write(path("in.txt"), "the content of the file\n");
        tag_t f = NULLTAG;
        ASSERT_EQ(0, IMF_import_file(path("in.txt").c_str(), "notes.txt", 4096, &f));
        tag_t p1 = make_crate("part one", 1), p2 = make_crate("part two", 2);
        crate(p2)->names.append("x");
        crate(p2)->names.append("y");
        date_s d{};
        d.year = 2026;
        d.month = 3;
        d.day = 4;
        crate(p2)->when.assign(d);
        tag_t root = make_crate("root", 7);
        // The order of the two appends matters: the importing test expects part one at index 0 and
        // part two at index 1.
        crate(root)->parts.append(p1);
        crate(root)->parts.append(p2);
        crate(root)->file.assign(f);
        tag_t all[] = {f, p1, p2, root};
        ASSERT_EQ(0, POM_save_instances(4, all, 0));
        // The uids are noted while A is still open, because B can be asked for the objects only by
        // uid.
        rootUid = uid(root);
        fileUid = uid(f);
        partUids = {uid(p1), uid(p2)};
        tag_t b = site(kSiteB);
        // Only the root is named. Its two parts and its file object follow through the flagged
        // attributes, so four objects travel.
        ASSERT_EQ(0, BIER_export(1, &root, 1, &b, options, transfer.c_str())) << pt::errors().size();
    }

    tag_t by_uid(const std::string& u) {
        tag_t t = NULLTAG;
        POM_string_to_tag(u.c_str(), &t);
        return t;
    }

    std::string rootUid, fileUid;
    std::vector<std::string> partUids;
};

TEST_F(Exchange, RoundTripKeepsUidsValuesFileAndOwnersAndUpdatesOnSecondImport) {
    export_from_a(path("t1"));
    // The transfer: the manifest, the object file, one file.
    EXPECT_TRUE(exists(path("t1/manifest")));
    EXPECT_TRUE(exists(path("t1/objects.db")));
    EXPECT_EQ(3, files_in(path("t1")));
    std::string manifest = read(path("t1/manifest"));
    // Position 0 ties the text to the start of the manifest, not just to somewhere in it.
    EXPECT_EQ(0u, manifest.find("BIER-TRANSFER 1\nsource 4101 "));
    EXPECT_NE(std::string::npos, manifest.find("\ntarget 4202\n"));

    open("b", kSiteB);
    int n = 0;
    tag_t* objs = nullptr;
    ASSERT_EQ(0, BIER_import(path("t1").c_str(), 0, &n, &objs));
    // The root, two parts and the file object. The array of tags is the caller's to free.
    EXPECT_EQ(4, n);
    SM_free(objs);
    POM_close_database();

    // A fresh open sees what the import committed.
    open("b", kSiteB);
    tag_t root = by_uid(rootUid);
    Crate* r = crate(root);
    ASSERT_NE(nullptr, r);
    EXPECT_STREQ("root", r->label.getValue());
    EXPECT_EQ(7, r->count.getValue());
    ASSERT_EQ(2, r->parts.length());
    EXPECT_EQ(partUids[0], uid(r->parts.at(0)));
    EXPECT_EQ(partUids[1], uid(r->parts.at(1)));
    Crate* p2 = crate(r->parts.at(1));
    ASSERT_EQ(2, p2->names.length());
    EXPECT_EQ(2026, p2->when.getValue().year);
    EXPECT_EQ(fileUid, uid(r->file.getValue()));
    IxarFile* f = nullptr;
    ASSERT_TRUE(Tag(r->file.getValue()).object<IxarFile>(&f).ok());
    EXPECT_EQ("the content of the file\n", read(f->pathName()));
    // The path must lie in B's own volume, showing that the content was copied there and not left
    // in the transfer.
    EXPECT_EQ(0u, f->pathName().find(path("b.vol/")));
    EXPECT_STREQ("notes.txt", f->originalFileName());
    // A replica owned by the sending site, owned by the same user and group.
    EXPECT_FALSE(r->isLocal());
    EXPECT_EQ(kSiteA, r->location()->siteId());
    EXPECT_EQ(loginUser::currentUserTag(), r->ownersTag());
    EXPECT_EQ(loginUser::currentGroupTag(), r->groupsTag());

    // The same transfer again: nothing doubles.
    int crates = count_rows("Crate"), files = files_in(path("b.vol"));
    ASSERT_EQ(0, BIER_import(path("t1").c_str(), 0, &n, nullptr));
    EXPECT_EQ(crates, count_rows("Crate"));
    EXPECT_EQ(files, files_in(path("b.vol")));
}

TEST_F(Exchange, TransferOfOwnershipMovesTheObjectsAndRecordsTheExport) {
    export_from_a(path("t1"), BIER_OPT_TRANSFER_OWNERSHIP);
    // At the sender the objects now belong to B, with one export record each.
    tag_t root = by_uid(rootUid);
    // Ownership changes at the sender during the export itself, before B has imported anything.
    EXPECT_EQ(kSiteB, crate(root)->location()->siteId());
    TagList records;
    ASSERT_TRUE(IxarExportRecord::find(root, records).ok());
    EXPECT_EQ(1, records.size());
    open("b", kSiteB);
    ASSERT_EQ(0, BIER_import(path("t1").c_str(), 0, nullptr, nullptr));
    EXPECT_TRUE(crate(by_uid(rootUid))->isLocal());
}

TEST_F(Exchange, AFailedExportLeavesNoTransferAndNoRecord) {
    open("a", kSiteA);
    tag_t root = make_crate("root", 1);
    ASSERT_EQ(0, POM_save_instances(1, &root, 0));
    tag_t b = site(kSiteB);
    // Each call breaks the export at another stage. Ownership is asked for each time, so a failure
    // that came too late to undo would show as an export record or a root that is no longer local.
    for (const char* call : {"Bier::write", "Bier::fsync", "Bier::rename", "POMObject::exportThis"}) {
        SCOPED_TRACE(call);
        pt::inject(call, 1, pt::Fail::Code, 4711);
        EXPECT_NE(0, BIER_export(1, &root, 1, &b, BIER_OPT_TRANSFER_OWNERSHIP, path("t").c_str()));
        pt::clear_faults();
        // Lists what starts with "t" in the test directory, so a partial transfer left under a
        // longer name than "t" is caught as well. The command succeeds only when the list is
        // empty.
        EXPECT_EQ(0, std::system(("test -z \"$(ls -A '" + dir() + "' | grep '^t')\"").c_str()));
        TagList records;
        IxarExportRecord::find(root, records);
        EXPECT_EQ(0, records.size());
        EXPECT_TRUE(crate(root)->isLocal());
    }
    // An existing directory is never written over.
    ASSERT_EQ(0, mkdir(path("t").c_str(), 0700));
    EXPECT_EQ(BIER_transfer_exists, BIER_export(1, &root, 1, &b, 0, path("t").c_str()));
}

// ---- hostile transfers ----

std::string slurp(const std::string& path) {
    // Binary mode keeps the bytes as they are, which the hash and the size in the manifest depend
    // on.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
void spit(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}


// Rewrites the manifest line of `name` with a new size and hash (so the
// object file's own checks are what refuses it).
void restate(const std::string& dir, const std::string& name) {
    std::string text = slurp(dir + "/manifest");
    std::string content = slurp(dir + "/" + name);
    unsigned char md[32];
    unsigned int len = 0;
    // SHA-256 gives 32 bytes, written as 64 hex digits. Each snprintf writes two digits and a
    // terminator, which the next one overwrites; the last terminator lands at index 64, hence the
    // 65 bytes.
    EVP_Digest(content.data(), content.size(), md, &len, EVP_sha256(), nullptr);
    char hex[65];
    for (int i = 0; i < 32; ++i) snprintf(hex + 2 * i, 3, "%02x", md[i]);
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line)) {
        // The line must end in a space and the name, so a longer name with the same ending does
        // not match. The length test comes first and keeps the subtraction from wrapping on a
        // short line.
        if (line.size() > name.size() && line.compare(line.size() - name.size() - 1, std::string::npos, " " + name) == 0) {
            std::string key = line.substr(0, line.find(' '));
            // The first word of the line is kept, and size, hash and the field 0 are written
            // afresh, so the result has the same five fields.
            line = key + " " + std::to_string(content.size()) + " " + hex + " 0 " + name;
        }
        out += line + "\n";
    }
    spit(dir + "/manifest", out);
}

// The name of the transferred file in the manifest ("f<uid>").
std::string file_name_in(const std::string& dir) {
    std::string text = slurp(dir + "/manifest");
    size_t at = text.find("\nfile ");
    size_t eol = text.find('\n', at + 1);
    // The match begins at the newline before "file ", hence the step of one; the name is what
    // follows the last space. Only the first file line is read.
    std::string line = text.substr(at + 1, eol - at - 1);
    return line.substr(line.rfind(' ') + 1);
}

void replace_in_manifest(const std::string& dir, const std::string& from, const std::string& to) {
    std::string text = slurp(dir + "/manifest");
    size_t at = text.find(from);
    // A text that is not found fails the test, so a case cannot go on with an unchanged manifest
    // unnoticed. Only the first occurrence is replaced.
    ASSERT_NE(std::string::npos, at) << from;
    text.replace(at, from.size(), to);
    spit(dir + "/manifest", text);
}

void sql_on(const std::string& dir, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open((dir + "/objects.db").c_str(), &db));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr)) << sqlite3_errmsg(db);
    sqlite3_close(db);
    // Done after the close, so that the size and hash are those of the finished database file and
    // the import gets as far as reading the altered rows.
    restate(dir, "objects.db");
}

}  // namespace

TEST_F(Exchange, HostileTransfersAreRefusedWithNothingWritten) {
    // Built once and copied for each case, so that one case's damage does not reach the next.
    export_from_a(path("good"));
    std::string fname = file_name_in(path("good"));
    std::string fpath = "/" + fname;
    struct Case {
        const char* what;
        // Gets the path of the case's own copy and damages it in one way, so the expected code can
        // be traced to that one change.
        std::function<void(const std::string&)> spoil;
        int code;
        const char* importAs;  // another path to import from (a link), or null
    };
    const std::vector<Case> cases = {
        {"file name with a separator", [&](const std::string& d) { replace_in_manifest(d, " " + fname + "\n", " a/" + fname + "\n"); }, BIER_bad_file_name, nullptr},
        {"file name ..", [&](const std::string& d) { replace_in_manifest(d, " " + fname + "\n", " ..\n"); }, BIER_bad_file_name, nullptr},
        {"absolute file name", [&](const std::string& d) { replace_in_manifest(d, " " + fname + "\n", " /etc/passwd\n"); }, BIER_bad_file_name, nullptr},
        {"file missing", [&](const std::string& d) { unlink((d + fpath).c_str()); }, BIER_file_missing, nullptr},
        {"file truncated", [&](const std::string& d) { write(d + fpath, "the content"); }, BIER_file_size, nullptr},
        {"file larger", [&](const std::string& d) { write(d + fpath, read(d + fpath) + "more"); }, BIER_file_size, nullptr},
        {"file with another hash", [&](const std::string& d) {
             // Turns "the content" into "The content": the size still fits, and only the hash can
             // tell.
             std::string c = read(d + fpath);
             c[0] = 'T';
             write(d + fpath, c);
         }, BIER_file_hash, nullptr},
        {"symbolic link for a file", [&](const std::string& d) {
             // The link leads to the same bytes, so size and hash would agree if it were followed;
             // the refusal has to come from the kind of file.
             std::string c = read(d + fpath);
             write(d + "/elsewhere", c);
             unlink((d + fpath).c_str());
             ASSERT_EQ(0, symlink("elsewhere", (d + fpath).c_str()));
         }, BIER_file_not_regular, nullptr},
        {"FIFO for a file", [&](const std::string& d) {
             // A plain blocking open of a FIFO with no writer would wait, so the kind of file must
             // be found out without one.
             unlink((d + fpath).c_str());
             ASSERT_EQ(0, mkfifo((d + fpath).c_str(), 0600));
         }, BIER_file_not_regular, nullptr},
        {"directory for a file", [&](const std::string& d) {
             unlink((d + fpath).c_str());
             ASSERT_EQ(0, mkdir((d + fpath).c_str(), 0700));
         }, BIER_file_not_regular, nullptr},
        {"unknown class", [&](const std::string& d) { sql_on(d, "UPDATE bier_object SET class = 'Nowhere' WHERE class = 'Crate'"); }, BIER_unknown_class, nullptr},
        {"unknown attribute", [&](const std::string& d) { sql_on(d, "UPDATE bier_value SET attr = 'nothing' WHERE attr = 'label'"); }, BIER_unknown_attribute, nullptr},
        {"attribute of another kind", [&](const std::string& d) { sql_on(d, "UPDATE bier_value SET kind = 4 WHERE attr = 'label'"); }, BIER_unknown_attribute, nullptr},
        {"reference to an unknown uid", [&](const std::string& d) { sql_on(d, "UPDATE bier_value SET value = 999999 WHERE attr = 'parts' AND pos = 0"); }, BIER_unknown_reference, nullptr},
        {"another target site", [&](const std::string& d) { replace_in_manifest(d, "target 4202\n", "target 4303\n"); }, BIER_wrong_site, nullptr},
        {"truncated object file", [&](const std::string& d) {
             // Half a database with a manifest restated to match: the size and hash agree, and the
             // object file's own check has to refuse it.
             std::string c = read(d + "/objects.db");
             write(d + "/objects.db", c.substr(0, c.size() / 2));
             restate(d, "objects.db");
         }, BIER_bad_object_file, nullptr},
        {"object file not SQLite", [&](const std::string& d) {
             write(d + "/objects.db", "this is no database at all, just text");
             restate(d, "objects.db");
         }, BIER_bad_object_file, nullptr},
        {"object file of another layout", [&](const std::string& d) { sql_on(d, "DROP TABLE bier_external"); }, BIER_bad_object_file, nullptr},
        {"manifest cut short", [&](const std::string& d) {
             // Only the last four bytes go, so the beginning of the manifest still reads as valid.
             std::string t = read(d + "/manifest");
             write(d + "/manifest", t.substr(0, t.size() - 4));
         }, BIER_invalid_transfer, nullptr},
        {"no manifest", [&](const std::string& d) { unlink((d + "/manifest").c_str()); }, BIER_invalid_transfer, nullptr},
        {"transfer directory is a link", [&](const std::string& d) { ASSERT_EQ(0, symlink(d.c_str(), path("link").c_str())); }, BIER_invalid_transfer, "link"},
    };

    // All cases run against this one open database, so anything a refused import left behind would
    // also show in the later comparisons.
    open("b", kSiteB);
    auto state = [&]() {
        // Objects of every class and the names in the volume, so that both a stray row and a stray
        // file copy change the result.
        return std::vector<int>{count_rows("POM_object"), static_cast<int>(names_in(path("b.vol")).size())};
    };
    const std::vector<int> before = state();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string d = path("case");
        // Also removes the link that the last case makes outside the copied directory.
        ASSERT_EQ(0, std::system(("rm -rf '" + d + "' '" + path("link") + "' && cp -a '" + path("good") + "' '" + d + "'").c_str()));
        c.spoil(d);
        // Without this, the last code could be one left over from the case before.
        ERROR_store_clear();
        EXPECT_EQ(c.code, BIER_import((c.importAs ? path(c.importAs) : d).c_str(), 0, nullptr, nullptr));
        EXPECT_EQ(c.code, ERROR_store_ask_last_ifail());
        EXPECT_EQ(before, state());
    }
    // The untouched transfer goes in.
    EXPECT_EQ(0, BIER_import(path("good").c_str(), 0, nullptr, nullptr));
    // Shows that the copies were refused for their damage and not because the source transfer
    // could not be imported at all.
    EXPECT_LT(before[0], state()[0]);
}

// The names of the manifest's "file" lines, in order.
std::vector<std::string> file_names_in(const std::string& dir) {
    std::istringstream in(slurp(dir + "/manifest"));
    std::vector<std::string> out;
    // Keeps manifest order, which the next test needs to tell a file checked earlier from the last
    // one.
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, 5, "file ") == 0) out.push_back(line.substr(line.rfind(' ') + 1));
    return out;
}

// The import copies each file into the volume while it checks it: a file
// refused after others were copied takes every copy with it, and a later
// transfer that changes a file already here, failing after the new content
// is in place, leaves the old content and no copy behind.
TEST_F(Exchange, CopiesMadeWhileCheckingGoWithARefusalOrARollback) {
    open("a", kSiteA);
    write(path("in1.txt"), "first file\n");
    write(path("in2.txt"), "second file\n");
    tag_t f1 = NULLTAG, f2 = NULLTAG;
    ASSERT_EQ(0, IMF_import_file(path("in1.txt").c_str(), "one.txt", 4096, &f1));
    ASSERT_EQ(0, IMF_import_file(path("in2.txt").c_str(), "two.txt", 4096, &f2));
    tag_t part = make_crate("part", 1), root = make_crate("root", 2);
    crate(part)->file.assign(f2);
    // The two files hang on different crates, the first on the root and the second on its part, so
    // each can be followed by its own uid.
    crate(root)->parts.append(part);
    crate(root)->file.assign(f1);
    tag_t all[] = {part, root};
    ASSERT_EQ(0, POM_save_instances(2, all, 0));
    std::string rootU = uid(root), partU = uid(part);
    tag_t b = site(kSiteB);
    ASSERT_EQ(0, BIER_export(1, &root, 1, &b, 0, path("t1").c_str()));
    std::vector<std::string> files = file_names_in(path("t1"));
    ASSERT_EQ(2u, files.size());
    // The later transfer: the first file's content changed.
    ASSERT_EQ(0, std::system(("cp -a '" + path("t1") + "' '" + path("t2") + "'").c_str()));
    // The manifest's order of the two files is not assumed; the one to change is found by its
    // content.
    std::string changed = read(path("t2/" + files[0])) == "first file\n" ? files[0] : files[1];
    write(path("t2/" + changed), "first file, changed\n");
    // The changed content gets a matching size and hash, so t2 is a valid transfer and a failure
    // can come only from the injected fault.
    restate(path("t2"), changed);
    // A transfer whose last file has another hash.
    ASSERT_EQ(0, std::system(("cp -a '" + path("t1") + "' '" + path("bad") + "'").c_str()));
    // The last file in manifest order is damaged, so the one before it has already been copied
    // when the refusal comes. Its size is unchanged and the manifest is not restated, leaving the
    // hash to differ.
    std::string last = read(path("bad/" + files[1]));
    last[0] = 'X';
    write(path("bad/" + files[1]), last);

    open("b", kSiteB);
    // A baseline of the names in the new volume; the refused import must bring the directory back
    // to exactly this list.
    const std::vector<std::string> empty = names_in(path("b.vol"));
    EXPECT_EQ(BIER_file_hash, BIER_import(path("bad").c_str(), 0, nullptr, nullptr));
    EXPECT_EQ(empty, names_in(path("b.vol")));

    ASSERT_EQ(0, BIER_import(path("t1").c_str(), 0, nullptr, nullptr));
    // Goes from uid to crate to file object to the path in the volume on each call, so it follows
    // the path the database gives at that moment.
    auto content = [&](const std::string& u) {
        Crate* c = crate(by_uid(u));
        IxarFile* f = nullptr;
        if (!c || !Tag(c->file.getValue()).object<IxarFile>(&f).ok() || !f) return std::string("no file");
        return read(f->pathName());
    };
    EXPECT_EQ("first file\n", content(rootU));
    EXPECT_EQ("second file\n", content(partU));
    const std::vector<std::string> imported = names_in(path("b.vol"));
    EXPECT_EQ(empty.size() + 2, imported.size());

    // The third sync of the import is the volume directory's, after both
    // copies are in place and before the commit.
    pt::inject("Bier::fsync", 3, pt::Fail::Code, 4711);
    EXPECT_NE(0, BIER_import(path("t2").c_str(), 0, nullptr, nullptr));
    // Confirms that the import stopped at the injected sync and not at some earlier failure.
    EXPECT_EQ("Bier::fsync", pt::last_failed_call());
    pt::clear_faults();
    EXPECT_EQ("first file\n", content(rootU));
    // Equal name lists show both halves of the rollback: the old file is still there and the new
    // copy is gone.
    EXPECT_EQ(imported, names_in(path("b.vol")));

    ASSERT_EQ(0, BIER_import(path("t2").c_str(), 0, nullptr, nullptr));
    EXPECT_EQ("first file, changed\n", content(rootU));
    EXPECT_EQ("second file\n", content(partU));
    // The update that succeeds leaves the same list of names too, so the new content has replaced
    // the old without a further file.
    EXPECT_EQ(imported, names_in(path("b.vol")));
    POM_close_database();
    // Opening again reads the committed state, not objects still held in memory.
    open("b", kSiteB);
    EXPECT_EQ("first file, changed\n", content(rootU));
}

// Every platform call, SQLite step and write of the import failing in turn
// (and the disk staying full): the import fails cleanly and a fresh open of
// the receiving database finds nothing of the transfer, or it succeeds whole.
TEST_F(Exchange, AnImportThatFailsAnywhereLeavesNothing) {
    export_from_a(path("t"));
    // Must come before the open, so that the receiving database is written through the VFS that
    // can fail its writes.
    pt::use_test_vfs();
    open("b", kSiteB);
    auto state = [&]() { return std::vector<int>{count_rows("POM_object"), count_rows("Crate"), files_in(path("b.vol"))}; };
    const std::vector<int> before = state();
    enum Kind { Call, Thrown, Step, DiskFull };
    for (Kind kind : {Call, Thrown, Step, DiskFull}) {
        bool done = false;
        // Moves the fault one point further each round until an import succeeds with no fault
        // fired, which means that all points of this kind have been passed. 3000 is only a stop,
        // and the check after the loop fails if it is reached first.
        for (int n = 1; n < 3000 && !done; ++n) {
            SCOPED_TRACE("kind " + std::to_string(kind) + " point " + std::to_string(n));
            ERROR_store_clear();
            if (kind == Call) pt::inject_any(n, pt::Fail::Code, 4711);
            if (kind == Thrown) pt::inject_any(n, pt::Fail::Throw, 4711);
            if (kind == Step) pt::fail_sqlite_step(n);
            // The second argument keeps the disk full from that write on, where the other kinds
            // fail at a single point.
            if (kind == DiskFull) pt::fail_write(n, true);
            long callsBefore = pt::all_calls();
            // -1 stands until the import answers and -2 marks an exception; both count as failures
            // below, as only 0 is success.
            int rc = -1;
            try {
                rc = BIER_import(path("t").c_str(), 0, nullptr, nullptr);
            } catch (...) {
                rc = -2;
            }
            // Platform calls are judged by count: with n = 5, an import that made 12 calls reached
            // the fault and one that made 4 did not. The SQLite kinds report their own faults.
            bool fired = pt::sqlite_faults_answered() > 0 ||
                         ((kind == Call || kind == Thrown) && pt::all_calls() - callsBefore >= n);
            // Cleared before anything is checked, so that a fault not yet used cannot hit the
            // reopening or the counts.
            pt::clear_faults();
            pt::clear_sqlite_faults();
            // A failed import must also close the markpoints it placed, or later work would run
            // inside them.
            EXPECT_EQ(0, POM_markpoint_depth());
            open("b", kSiteB);
            if (rc == 0) {
                // Whole: a fault the import could pass over, or none left to fire.
                EXPECT_EQ(before[1] + 3, state()[1]);
                // A success in which a fault did fire is one the import could pass over, so the
                // sweep goes on; only a success without a fault ends it.
                done = !fired;
                if (done) RecordProperty("points_" + std::to_string(kind), n);
                // Back to the state before for the next point.
                POM_close_database();
                // The star after b.db takes in files named after the database, such as a journal.
                // The database was closed first, and the new one must give the same counts as at
                // the start.
                ASSERT_EQ(0, std::system(("rm -rf '" + path("b.db") + "'* '" + path("b.vol") + "'").c_str()));
                open("b", kSiteB);
                ASSERT_EQ(before, state());
                continue;
            }
            // An import that fails although no fault fired has failed for a reason of its own,
            // which the sweep must not take for an injected one.
            EXPECT_TRUE(fired);
            EXPECT_EQ(before, state());
        }
        EXPECT_TRUE(done);
    }
}
