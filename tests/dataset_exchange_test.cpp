// Datasets and their chains between two sites: a chain exported from one
// database file and imported by another process into a second one, with
// every version or with the latest only; the second site's own description
// of the chain is compared with the first's.

#include "dataset_support.h"

#include "ae/dataset_itk.h"
#include "ae/datasettype.h"
#include "ae/tool.h"
#include "platform/bier.h"
#include "platform/forms.h"
#include "platform/memory.h"
#include "platform/relations.h"
#include "platform/session.h"
#include "platform/sites.h"
#include "platform/testing_objects.h"
#include "platform/testing_persistence.h"
#include "platform/testing_services.h"

#include <openssl/evp.h>
#include <sqlite3.h>

#include <dirent.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// Each byte gives two hex digits with the leading zero kept, 0x0a as "0a", so the 32 bytes of a
// digest always make 64 characters.
std::string sha256(const std::string& bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
    char hex[3];
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", md[i]);
        out += hex;
    }
    return out;
}

std::string uidOf(tag_t t) {
    char* s = POM_tag_to_string(t);
    std::string out = s ? s : "";
    // The string from POM_tag_to_string belongs to the caller; it is copied before it is freed,
    // and a null one becomes an empty text.
    SM_free(s);
    return out;
}

// Reads a string attribute of an object of any class by first asking the class, since attribute
// ids are looked up by attribute and class name. A null tag, a class without the attribute and a
// null value all give "-", so a description can be written without handling errors.
std::string nameOf(tag_t t, const char* attr) {
    int id = 0;
    char* v = nullptr;
    int classId = 0;
    if (!t || POM_class_of_instance(t, &classId) != 0) return "-";
    char* className = nullptr;
    POM_name_of_class(classId, &className);
    if (POM_attr_id_of_attr(attr, className, &id) != 0 || POM_ask_attr_string(t, id, &v, nullptr, nullptr) != 0) {
        SM_free(className);
        // The failed lookup is part of normal use here, so its errors are dropped and do not mix
        // with those of a later call.
        ERROR_store_clear();
        return "-";
    }
    SM_free(className);
    std::string out = v ? v : "-";
    SM_free(v);
    return out;
}

// What a site sees of the chain of `v0`: the anchor, every version with
// its revision, owners and references (a file by its content's hash), and
// the anchor's relations.
std::string describeChain(tag_t v0Tag) {
    // The text is compared between the sites and also searched by the tests, for instance for
    // "version 2 " or " highest 4\n", and taken apart by versionsIn and valueAfter. A change to
    // its words, blanks or line ends has to be made there too.
    std::ostringstream out;
    Dataset* v0 = nullptr;
    if (!Tag(v0Tag).object<Dataset>("Dataset", &v0).ok()) return "no dataset";
    RevisionAnchor* a = v0->anchor();
    if (!a) return "no anchor";
    out << "anchor " << uidOf(a->tag()) << " keep " << a->keepLimit().getValue() << " highest "
        << a->highestRevision() << "\n";
    for (int i = 0; i < a->size(); ++i) {
        Dataset* v = nullptr;
        if (!Tag(a->at(i)).object<Dataset>("Dataset", &v).ok()) {
            // versionsIn looks for the word "unreadable" in the place where the uid would stand
            // and lists such a version as "gone".
            out << "version " << i << " unreadable\n";
            continue;
        }
        // The first number is the place in the anchor's list, not the revision, which follows
        // after "rev". The two differ as soon as a site holds only some of the versions.
        out << "version " << i << " " << uidOf(v->tag()) << " " << v->name() << " rev " << v->revision() << " owner "
            << nameOf(v->ownersTag(), "user_name") << " group " << nameOf(v->groupsTag(), "name") << " type "
            << nameOf(v->datasetType().getValue(), "datasettype_name") << "\n";
        for (int r = 0; r < v->size(); ++r) {
            std::unique_ptr<AENamedReference> ref(v->reference(r));
            if (!ref) continue;
            out << "  ref " << ref->referenceName << " " << ref->referenceType << " " << uidOf(ref->referencedObject);
            POMObject* o = nullptr;
            // A file is told by its original name and the hash of its content. Its path is left
            // out, because each site keeps the file in a volume of its own and the paths would
            // never agree.
            if (Tag(ref->referencedObject).object(&o).ok() && o->areYouA("IxarFile"))
                out << " file " << static_cast<IxarFile*>(o)->originalFileName() << " "
                    << sha256(aetest::fileText(static_cast<IxarFile*>(o)->pathName()));
            else if (o && o->areYouA("Form"))
                out << " form " << static_cast<WorkspaceObject*>(o)->name();
            out << "\n";
        }
    }
    TagList relations;
    IxarRelation::listRelations(a->tag(), NULLTAG, NULLTAG, relations);
    for (tag_t r : relations.tags()) {
        IxarRelation* rel = nullptr;
        // A relation that cannot be loaded is left out of the text, so a loss shows as a missing
        // line when the two descriptions are compared.
        if (!Tag(r).object<IxarRelation>(&rel).ok()) continue;
        tag_t type = NULLTAG, primary = NULLTAG, secondary = NULLTAG;
        rel->askRelationType(&type);
        rel->askPrimary(&primary);
        rel->askSecondary(&secondary);
        out << "relation " << uidOf(r) << " " << nameOf(type, "type_name") << " " << uidOf(primary) << " "
            << uidOf(secondary) << "\n";
    }
    return out.str();
}

// The presence of this variable is what lets the child test run; its value is the path of the
// second site's database.
const char* kChildDb = "EXCHANGE_CHILD_DB";

// Opens a site's database, making its schema, catalogue and volume when new.
bool openSite(const std::string& db) {
    if (POM_open_database(db.c_str()) != 0) return false;
    // Has to be asked before the schema is defined, since defining it makes the answer true. The
    // same answer later decides whether the tool and the type are made.
    bool fresh = !classDefined("Dataset");
    if (fresh) aetest::defineLibrarySchema();
    if (AE__init_classes() != 0) return false;
    tag_t vol = NULLTAG;
    // An existing volume is found by name and made current; otherwise one is made in the directory
    // named after the database plus ".volume", the one the child counts files in.
    if (VM_find_volume("vol", &vol) == 0 && vol) VM_set_current_volume(vol, nullptr);
    else pt::make_volume(db + ".volume");
    // A site that was opened before already has its tool and its "Text" type, and a second run
    // must not add them again.
    if (!fresh) return true;
    Tool* tool = aetest::savedTool("Editor");
    DatasetType* type = aetest::newType("Text", tool ? tool->tag() : NULLTAG);
    if (!type || type->save() != status_t::OK || type->refresh(1, 0) != status_t::OK ||
        type->addReference("Text", "*.txt", 4096) != status_t::OK || type->addReference("Any", "*", 0) != status_t::OK ||
        type->save() != status_t::OK)
        return false;
#if AE_EARLIER_BUILD
    Dataset::methodRegisterAllTypes();
#endif
    return true;
}

}  // namespace

// The second site, run as a process of its own: "prepare" makes its database
// and writes its site id; "import" imports the transfer and writes the
// chain as it sees it; "describe" only writes it.
TEST(DatasetExchangeChild, Run) {
    const char* db = std::getenv(kChildDb);
    // Without the variable the test is being run along with all the others, and has no site to
    // open.
    if (!db) GTEST_SKIP() << "runs only as the second site of the exchange tests";
    // Mode and report path must be set whenever the database is, because a std::string cannot be
    // built from a null pointer. site() and the direct calls of runSecondProcess pass both.
    std::string mode = std::getenv("EXCHANGE_CHILD_MODE");
    std::string out = std::getenv("EXCHANGE_CHILD_OUT");
    // Switched on before the site is opened, so that the notes are there to be written out if the
    // import fails.
    pt::set_recording(true);
    // Each way to fail has its exit code: 10 for opening, 11 import, 12 vanish, 13 chown, 14
    // export. The tests expect 0 for all modes.
    if (!openSite(db)) _exit(10);
    std::ofstream report(out);
    if (mode == "prepare") {
        tag_t site = NULLTAG;
        int id = 0;
        POM_ask_local_site(&site, &id);
        report << id << "\n";
        // _exit runs no destructors and flushes no C++ streams, so without the close the report
        // could stay empty. The same holds for every exit below that has written something.
        report.close();
        _exit(0);
    }
    auto env = [](const char* name) {
        const char* v = std::getenv(name);
        return std::string(v ? v : "");
    };
    if (mode == "vanish") {
        // The version's row goes behind the layer's back: a version gone
        // while its anchor still lists it.
        sqlite3* raw = nullptr;
        // A second, plain connection to the same file, so that the deletion passes by the object
        // layer and the anchor is not told.
        sqlite3_open(db, &raw);
        std::vector<std::string> tables;
        // An object can have rows in several tables, so every table with a puid column is
        // collected. The names are gathered first and the rows deleted afterwards, when this query
        // is finished.
        sqlite3_exec(
            raw, "SELECT m.name FROM sqlite_master m, pragma_table_info(m.name) c WHERE m.type = 'table' AND c.name = 'puid'",
            [](void* out, int, char** v, char**) {
                static_cast<std::vector<std::string>*>(out)->push_back(v[0]);
                return 0;
            },
            &tables, nullptr);
        int rc = SQLITE_OK;
        for (const std::string& t : tables) {
            // The uid stands in the statement without quotes, so it must read as a number in SQL;
            // the table name is quoted.
            std::string sql = "DELETE FROM \"" + t + "\" WHERE puid = " + env("EXCHANGE_CHILD_VANISH");
            // After the first error the remaining tables are skipped, and rc keeps that error for
            // the exit code.
            if (rc == SQLITE_OK) rc = sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr);
        }
        sqlite3_close(raw);
        _exit(rc == SQLITE_OK ? 0 : 12);
    }
    if (mode == "chown") {
        tag_t t = NULLTAG;
        POM_string_to_tag(env("EXCHANGE_CHILD_CHOWN").c_str(), &t);
        // User and group are switched first, because the tags read below are those of the current
        // user and group. KeepOwnersLeavesTheOwnersTheSiteGaveTheChain looks for these two names
        // in its report.
        pt::set_user("someone", "someone");
        pt::set_group("others");
        tag_t user = loginUser::currentUserTag(), group = loginUser::currentGroupTag();
        _exit(pt::set_owner(t, user, group) == 0 ? 0 : 13);
    }
    if (mode == "export") {
        // The preference belongs to this process and has to be set before the export, which is
        // where the purge is expected.
        if (env("EXCHANGE_CHILD_PURGE") == "1") pt::set_preference("RCICO_purge_local_datasets_before_checkin", "true");
        tag_t root = NULLTAG, home = NULLTAG;
        POM_string_to_tag(env("EXCHANGE_CHILD_UID").c_str(), &root);
        // The first site has to be known here under its own id, which the parent passes along,
        // before it can be the target of an export.
        POM_create_site("home", std::atoi(env("EXCHANGE_CHILD_SITE").c_str()), &home);
        int rc = BIER_export(1, &root, 1, &home, static_cast<unsigned>(std::atoi(env("EXCHANGE_CHILD_OPTIONS").c_str())),
                             env("EXCHANGE_CHILD_TRANSFER").c_str());
        // Only a failure ends here. After a successful export the code runs on to the description,
        // so the report shows the chain as the export left it.
        if (rc != 0) {
            report << "export failed " << rc << "\n";
            report.close();
            _exit(14);
        }
    }
    if (mode == "import") {
        unsigned options = static_cast<unsigned>(std::atoi(std::getenv("EXCHANGE_CHILD_OPTIONS")));
        int rc = BIER_import(std::getenv("EXCHANGE_CHILD_TRANSFER"), options, nullptr, nullptr);
        if (rc != 0) {
            report << "import failed " << rc << "\n";
            // The notes and the error stack go into the report because site() prints its text when
            // the exit code is not 0; the parent has no other view of what went wrong here.
            for (const pt::Note& n : pt::notes()) report << "  note " << n.file << ":" << n.line << " " << n.text << "\n";
            for (const pt::Entry& e : pt::errors()) {
                report << "  " << e.code;
                for (const std::string& t : e.texts) report << " " << t;
                report << "\n";
            }
            report.close();
            _exit(11);
        }
    }
    tag_t v0 = NULLTAG;
    POM_string_to_tag(std::getenv("EXCHANGE_CHILD_UID"), &v0);
    // Import, export and plain description all meet here, and the report is put together in a
    // fixed order: the chain, the anchor's owner, the sites, the counts. The tests cut it by these
    // parts.
    report << describeChain(v0);
    Dataset* d = nullptr;
    // Kept out of describeChain, since whether the anchor is local depends on the site that is
    // asked; the comparison of the two sites removes this line.
    if (Tag(v0).object<Dataset>("Dataset", &d).ok() && d->anchor())
        report << "anchor owner " << nameOf(d->anchor()->ownersTag(), "user_name") << " group "
               << nameOf(d->anchor()->groupsTag(), "name") << " local " << d->anchor()->isLocal() << "\n";
    if (Tag(v0).object<Dataset>("Dataset", &d).ok()) {
        RevisionAnchor* a = d->anchor();
        report << "site";
        // A dataset without an anchor leaves the line as the bare word "site".
        for (int i = 0; a && i < a->size(); ++i) {
            POMObject* v = nullptr;
            Tag(a->at(i)).object(&v);
            POMImc* s = v ? v->location() : nullptr;
            // The id of the site a version's location names, or 0 when it has no location. For
            // three replicas from site 7 the line reads "site 7 7 7".
            report << " " << (s ? s->siteId() : 0);
        }
        report << "\n";
    }
    // Counted over the whole site, so that importing the same transfer twice can be shown to add
    // no object and no volume file, even one the chain does not refer to.
    TagList datasets, files;
    POMObject::extent("Dataset", datasets);
    POMObject::extent("IxarFile", files);
    int volumeFiles = 0;
    if (DIR* d = opendir((std::string(db) + ".volume").c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++volumeFiles;
        closedir(d);
    }
    report << "counts " << datasets.size() << " " << files.size() << " " << volumeFiles << "\n";
    report.close();
    // Leaves at once, without the rest of the test program, so the exit code is the one chosen
    // here.
    _exit(0);
}

// The sending site lives in this process. The receiving one exists as a database file and a
// volume, opened by a new child process for each step, so a test knows of it only what the report
// of that run says, and nothing but those files carries over from run to run.
class DatasetExchange : public aetest::DatasetFixture {
protected:
    void SetUp() override {
        aetest::DatasetFixture::SetUp();
        if (HasFatalFailure()) return;
        volumeAndDeclarations({{"Text", "*.txt", 4096}, {"Any", "*", 0}});
    }

    // Runs the second site `db` in `mode`; its report's text.
    std::string site(const std::string& db, const char* mode, const std::string& transfer = "", unsigned options = 0,
                     const std::string& v0 = "", std::vector<std::pair<const char*, std::string>> extra = {}) {
        std::string out = dir_ + "/report.txt";
        // Without this, a child that ended before writing would leave the previous run's report to
        // be read as its own.
        std::remove(out.c_str());
        std::vector<std::pair<std::string, std::string>> env = {{kChildDb, db},
                                                                {"EXCHANGE_CHILD_MODE", mode},
                                                                {"EXCHANGE_CHILD_OUT", out},
                                                                {"EXCHANGE_CHILD_TRANSFER", transfer},
                                                                {"EXCHANGE_CHILD_OPTIONS", std::to_string(options)},
                                                                {"EXCHANGE_CHILD_UID", v0}};
        // Added after the common variables, for those that only one mode needs, such as the purge
        // switch of an export.
        for (const auto& e : extra) env.emplace_back(e.first, e.second);
        int rc = aetest::runSecondProcess("DatasetExchangeChild.Run", env);
        std::string text = aetest::fileText(out);
        // EXPECT and not ASSERT, as the function returns a value; the caller gets the text even
        // from a failed run and goes on to check it.
        EXPECT_EQ(0, rc) << text;
        return text;
    }

    // A second site: its database made by another process, its site object here.
    tag_t secondSite(const std::string& db) {
        // In this mode the report is just the id in digits. Without a number atoi gives 0, which
        // the check below rejects.
        int id = std::atoi(site(db, "prepare").c_str());
        EXPECT_GT(id, 0);
        tag_t s = NULLTAG;
        // The site object here must carry the id the other database gave itself, because the
        // export is addressed to it.
        EXPECT_EQ(0, POM_create_site("second", id, &s));
        return s;
    }

    // A chain of four versions made by versioning saves, each save with a
    // new text file and form of its own, based on another chain; keep limit
    // 5. Answers version 0.
    Dataset* fourVersions() {
        Dataset* origin = savedDataset("origin");
        Dataset* v0 = newDataset("notes");
        // Callers have to check for null before they use the chain.
        if (!origin || !v0) return nullptr;
        // Set before the first save, so that the limit already holds while the versions are made.
        // describeChain prints it, so the comparison of the sites covers it too.
        v0->anchor()->keepLimit().assign(5);
        for (int i = 0; i < 4; ++i) {
            std::string name = "n" + std::to_string(i) + ".txt";
            IxarFile* f = savedFile(name.c_str(), 4096, "version " + std::to_string(i) + "\n");
            Form* form = nullptr;
            EXPECT_EQ(status_t::OK, Form::create(("sheet " + std::to_string(i)).c_str(), &form));
            EXPECT_EQ(status_t::OK, form->save());
            EXPECT_EQ(status_t::OK, form->unlock());
            // On the first pass nothing is held and the references are added. From the second on
            // the file and the form of the pass before are replaced, so version i has "n<i>.txt"
            // and "sheet <i>", and a mix-up between versions shows in the text.
            tag_t heldFile = NULLTAG, heldForm = NULLTAG;
            AE_reference_type_e type = 0;
            AE_ask_dataset_named_ref(v0->tag(), "Text", &type, &heldFile);
            AE_ask_dataset_named_ref(v0->tag(), "Any", &type, &heldForm);
            // The first pass asks for references that do not exist yet. Clearing here makes the
            // ifail printed below belong to the save.
            ERROR_store_clear();
            EXPECT_EQ(0, heldFile ? AE_replace_dataset_named_ref(v0->tag(), heldFile, "Text", AE_PART_OF, f->tag())
                                  : AE_add_dataset_named_ref(v0->tag(), "Text", AE_PART_OF, f->tag()));
            EXPECT_EQ(0, heldForm ? AE_replace_dataset_named_ref(v0->tag(), heldForm, "Any", 0, form->tag())
                                  : AE_add_dataset_named_ref(v0->tag(), "Any", 0, form->tag()));
            EXPECT_EQ(status_t::OK, v0->save()) << ERROR_store_ask_last_ifail();
        }
        tag_t basedOn = NULLTAG;
        EXPECT_EQ(0, REL_find_relation_type("IXAR_based_on", &basedOn));
        IxarRelation* r = new IxarRelation;
        // The relation joins the two anchors and not single versions; describeChain lists the
        // relations of the anchor, and so finds it.
        EXPECT_EQ(status_t::OK, r->create(v0->anchorTag(), origin->anchorTag(), basedOn));
        EXPECT_EQ(status_t::OK, r->save());
        return v0;
    }
};

TEST_F(DatasetExchange, AChainTravelsWholeToAnotherDatabaseAndIsSeenThereAsHere) {
    Dataset* v0 = fourVersions();
    ASSERT_NE(nullptr, v0);
    tag_t v0Tag = v0->tag();
    // Taken before the export, so that it describes the chain as it was sent off.
    const std::string here = describeChain(v0Tag);
    // Guard the comparison below: with a short chain or no relation, the two texts could agree
    // without showing much.
    ASSERT_NE(std::string::npos, here.find("version 3 ")) << here;
    ASSERT_NE(std::string::npos, here.find("relation ")) << here;

    std::string b = dir_ + "/b.sqlite";
    tag_t second = secondSite(b);
    std::string transfer = dir_ + "/t1";
    unsigned options = BIER_OPT_NAMED_REFS | BIER_OPT_DATASET_REFS | BIER_OPT_ALL_VERSIONS;
    ASSERT_EQ(0, BIER_export(1, &v0Tag, 1, &second, options, transfer.c_str())) << ERROR_store_ask_last_ifail();

    std::string there = site(b, "import", transfer, 0, uidOf(v0Tag));
    // The same chain there, each version a replica owned by this site.
    int idHere = 0;
    POM_ask_local_site(nullptr, &idHere);
    std::string sites = "site";
    // One id for each version, matching the "site" line of the child. With three versions and id 7
    // this makes "site 7 7 7".
    for (int i = 0; i < v0->anchor()->size(); ++i) sites += " " + std::to_string(idHere);
    size_t counts = there.find("counts "), owners = there.find("anchor owner ");
    ASSERT_NE(std::string::npos, counts) << there;
    ASSERT_NE(std::string::npos, owners) << there;
    // The report runs chain, owner line, site line, counts. Cutting off the counts leaves the
    // offset of the owner line valid, as it comes earlier; the erase takes that line with its line
    // end. What remains must be the first site's text followed by the sites.
    std::string seen = there.substr(0, counts);
    seen.erase(owners, seen.find('\n', owners) + 1 - owners);
    EXPECT_EQ(here + sites + "\n", seen);

    // The same transfer again: the same chain, no object or file more.
    std::string again = site(b, "import", transfer, 0, uidOf(v0Tag));
    // The whole reports are compared, counts included, so a duplicate object or volume file would
    // show even though the chain looks the same.
    EXPECT_EQ(there, again);
}

TEST_F(DatasetExchange, WithTheLatestOnlyVersionZeroAndTheLatestTravel) {
    Dataset* v0 = fourVersions();
    ASSERT_NE(nullptr, v0);
    tag_t v0Tag = v0->tag();
    RevisionAnchor* a = v0->anchor();
    std::string latest = uidOf(a->latestTag());
    std::string b = dir_ + "/b.sqlite";
    tag_t second = secondSite(b);
    std::string transfer = dir_ + "/t1";
    // BIER_OPT_ALL_VERSIONS is left out here, and that is the whole difference to the test above.
    ASSERT_EQ(0, BIER_export(1, &v0Tag, 1, &second, BIER_OPT_NAMED_REFS | BIER_OPT_DATASET_REFS, transfer.c_str()));
    std::string there = site(b, "import", transfer, 0, uidOf(v0Tag));
    EXPECT_NE(std::string::npos, there.find("version 0 " + uidOf(v0Tag) + " ")) << there;
    // The latest takes the second place in the list there, directly after version 0, whatever its
    // revision. The blank after the number keeps "version 1 " from matching "version 10 ".
    EXPECT_NE(std::string::npos, there.find("version 1 " + latest + " ")) << there;
    EXPECT_EQ(std::string::npos, there.find("version 2 ")) << there;
    // The highest revision comes with the anchor: it is 4 after the four saves, though only two
    // versions arrived.
    EXPECT_NE(std::string::npos, there.find(" highest 4\n")) << there;
}

// ---- what the export does at the sending site ----

namespace {

tag_t refNamed(tag_t dataset, const char* name) {
    // The answer is NULLTAG when the dataset has no such reference, and the error of that lookup
    // is dropped. Callers use this to choose between adding and replacing.
    AE_reference_type_e type = 0;
    tag_t t = NULLTAG;
    AE_ask_dataset_named_ref(dataset, name, &type, &t);
    ERROR_store_clear();
    return t;
}

}  // namespace

TEST_F(DatasetExchange, OwnershipMovingCopiesAFileAnotherChainSharesAndNothingElse) {
    struct Case {
        const char* what;
        unsigned options;
        // Whether a dataset of another chain refers to the file as well.
        bool shared;
        // Whether the exported chain is expected to name a new file afterwards.
        bool copied;
    };
    const unsigned move = BIER_OPT_NAMED_REFS | BIER_OPT_TRANSFER_OWNERSHIP | BIER_OPT_ALL_VERSIONS;
    // The first row is the one with a copy: ownership moves and another chain holds the file. Each
    // of the others changes one condition, namely no other chain, the skip-copy option, or
    // ownership that stays, and the file is kept.
    const Case cases[] = {
        {"shared, ownership moves", move, true, true},
        {"shared by versions of the chain only", move, false, false},
        {"shared, skip-copy", BIER_OPT_NAMED_REFS_SKIP_COPY | BIER_OPT_TRANSFER_OWNERSHIP, true, false},
        {"shared, ownership stays", BIER_OPT_NAMED_REFS | BIER_OPT_DATASET_REFS, true, false},
    };
    tag_t second = NULLTAG;
    // Only the sending side is looked at, so the site is a bare id with no database behind it.
    ASSERT_EQ(0, POM_create_site("second", 7001, &second));
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one database, so each has its own name for the chain, its files and its
        // transfer.
        std::string name = "chain" + std::to_string(++n);
        Dataset* v0 = newDataset(name.c_str());
        ASSERT_NE(nullptr, v0);
        // The second save replaces the file of the first, so the check below finds the newer file
        // in both version 0 and the latest version.
        for (int i = 0; i < 2; ++i) {
            IxarFile* f = savedFile((name + "_" + std::to_string(i) + ".txt").c_str(), 4096, name + " " + std::to_string(i));
            tag_t held = refNamed(v0->tag(), "Text");
            ASSERT_EQ(0, held ? AE_replace_dataset_named_ref(v0->tag(), held, "Text", AE_PART_OF, f->tag())
                              : AE_add_dataset_named_ref(v0->tag(), "Text", AE_PART_OF, f->tag()));
            ASSERT_EQ(status_t::OK, v0->save());
        }
        RevisionAnchor* a = v0->anchor();
        const tag_t latest = a->latestTag(), file = refNamed(v0->tag(), "Text");
        ASSERT_EQ(file, refNamed(latest, "Text"));  // version 0 and the latest share it
        Dataset* other = nullptr;
        if (c.shared) {
            other = savedDataset((name + " other").c_str());
            // The other dataset holds the file under "Any" while the chain holds it under "Text",
            // so the reference name does not have to match for a file to be shared.
            ASSERT_EQ(0, AE_add_dataset_named_ref(other->tag(), "Any", 0, file));
            ASSERT_EQ(status_t::OK, writeThrough(other));
        }
        tag_t v0Tag = v0->tag();
        ASSERT_EQ(0, BIER_export(1, &v0Tag, 1, &second, c.options, (dir_ + "/" + name).c_str()))
            << ERROR_store_ask_last_ifail();
        // Asked again, since the export may have exchanged the reference. The tag in file still
        // stands for the one from before.
        const tag_t now = refNamed(v0Tag, "Text");
        EXPECT_EQ(now, refNamed(latest, "Text"));  // every version names the same one
        // Checked in both directions: the copy has to be made in the first case, and must not be
        // made in the others.
        EXPECT_EQ(c.copied, now != file);
        if (c.copied) {
            IxarFile* was = nullptr;
            IxarFile* copy = nullptr;
            ASSERT_TRUE(Tag(file).object<IxarFile>(&was).ok());
            ASSERT_TRUE(Tag(now).object<IxarFile>(&copy).ok());
            // The same content under a different path shows that the bytes were copied, not just a
            // second object pointed at the same file.
            EXPECT_EQ(aetest::fileText(was->pathName()), aetest::fileText(copy->pathName()));
            EXPECT_NE(was->pathName(), copy->pathName());
        }
        if (other) {
            EXPECT_EQ(file, refNamed(other->tag(), "Any"));  // the other chain keeps its file
        }
    }
}

TEST_F(DatasetExchange, ModifiedSinceLastExportCountsFromTheExportRecords) {
    Dataset* v0 = fourVersions();
    ASSERT_NE(nullptr, v0);
    tag_t v0Tag = v0->tag();
    tag_t second = NULLTAG;
    // A site with no export record yet, which the first question below depends on.
    ASSERT_EQ(0, POM_create_site("second", 7001, &second));
    {
        // Never exported to the site: modified at once, nothing else looked at.
        Bier b(0, {second});
        TagList modified;
        ASSERT_EQ(status_t::OK, v0->modifiedSinceLastExport(&b, modified));
        EXPECT_EQ(std::vector<tag_t>{v0Tag}, modified.tags());
        EXPECT_EQ(std::vector<tag_t>{v0Tag}, b.modifiedSinceLastExportList().tags());
    }
    // Writes the export records that the next question is answered from.
    ASSERT_EQ(0, BIER_export(1, &v0Tag, 1, &second, BIER_OPT_NAMED_REFS | BIER_OPT_DATASET_REFS,
                             (dir_ + "/t").c_str()));
    {
        // Exported since the last change: nothing is modified.
        Bier b(0, {second});
        TagList modified;
        ASSERT_EQ(status_t::OK, v0->modifiedSinceLastExport(&b, modified));
        EXPECT_TRUE(modified.tags().empty());
    }
    // A later change of the anchor and of the file counts.
    pt::advance_clock(5);
    RevisionAnchor* a = v0->anchor();
    // No attribute is changed: locking and saving is enough for the anchor to count as modified.
    // It has to follow the clock's advance, so that the change is later than the export.
    ASSERT_EQ(status_t::OK, a->lock(0));
    ASSERT_EQ(status_t::OK, a->save());
    // Each question gets a new Bier, because a Bier gathers the modified objects in a list of its
    // own and would bring along those of an earlier question.
    Bier b(0, {second});
    TagList modified;
    ASSERT_EQ(status_t::OK, v0->modifiedSinceLastExport(&b, modified));
    // The anchor alone is listed, so an untouched version 0 is not reported along with it.
    EXPECT_EQ(std::vector<tag_t>{a->tag()}, modified.tags());
}

TEST_F(DatasetExchange, ArchivingMarksEveryVersionAndGivesItsLockBack) {
    Dataset* v0 = fourVersions();
    ASSERT_NE(nullptr, v0);
    RevisionAnchor* a = v0->anchor();
    // Archiving is addressed to no site, so the list of sites is empty.
    Bier b(BIER_OPT_ARCHIVE, {});
    date_s when{};
    when.year = 2026;
    when.month = 12;
    when.day = 24;
    b.setArchive("tape 7", when);
    // A failing step leaves no version locked.
    pt::inject("POMObject::updateArchiveInfo", 2, pt::Fail::Code, 4711);
    EXPECT_EQ(status_t::NOT_OK, v0->updateArchived(&b));
    pt::clear_faults();
    // Every version is looked at, including those handled before the step that failed: none may
    // keep a lock.
    for (int i = 0; i < a->size(); ++i) {
        POMObject* v = nullptr;
        ASSERT_TRUE(Tag(a->at(i)).object(&v).ok());
        EXPECT_FALSE(v->isLocked()) << i;
    }
    // The same call with the same Bier succeeds once the fault is gone, so the failed attempt has
    // left nothing in its way.
    ASSERT_EQ(status_t::OK, v0->updateArchived(&b));
    for (int i = 0; i < a->size(); ++i) {
        POMObject* v = nullptr;
        ASSERT_TRUE(Tag(a->at(i)).object(&v).ok());
        EXPECT_TRUE(static_cast<POMAppObject*>(v)->isArchived()) << i;
        EXPECT_FALSE(v->isLocked()) << i;
        // Note and date are read back from each version, so marking the anchor or the latest alone
        // would not do.
        std::string info;
        date_s at{};
        ASSERT_EQ(status_t::OK, v->askArchiveInfo(info, at));
        EXPECT_EQ("tape 7", info);
        EXPECT_EQ(24, at.day);
    }
}

// ---- what the import does with a chain the site has ----

namespace {

// The uids of the versions listed in a description, in order.
std::vector<std::string> versionsIn(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Compares the first eight characters, blank included, so the indented reference lines and
        // the anchor, relation and site lines are passed over.
        if (line.compare(0, 8, "version ") != 0) continue;
        std::istringstream words(line);
        std::string word, index, uid;
        words >> word >> index >> uid;
        // From "version 2 <uid> notes rev 5" the third word is taken. An unreadable version has
        // that word in the same place, so it keeps its position in the list as "gone".
        out.push_back(uid == "unreadable" ? "gone" : uid);
    }
    return out;
}

// Answers the word after the first occurrence of key, up to a blank or line end: in "keep 9
// highest 5\n" the key " highest " gives "5". A missing key gives an empty text. For a value at
// the very end of the text the length comes out larger than what is left, and substr stops at the
// end.
std::string valueAfter(const std::string& text, const std::string& key) {
    size_t at = text.find(key);
    if (at == std::string::npos) return "";
    size_t end = text.find_first_of(" \n", at + key.size());
    return text.substr(at + key.size(), end - at - key.size());
}

}  // namespace

TEST_F(DatasetExchange, LaterTransfersMergeInRevisionOrderAndTheHighestNeverFalls) {
    Dataset* v0 = newDataset("notes");
    ASSERT_NE(nullptr, v0);
    // Above the number of versions the test makes, so that the list can be counted on to hold all
    // of them.
    v0->anchor()->keepLimit().assign(9);
    const unsigned latestOnly = BIER_OPT_NAMED_REFS | BIER_OPT_DATASET_REFS;
    std::string b = dir_ + "/b.sqlite";
    tag_t second = secondSite(b);
    tag_t v0Tag = v0->tag();
    // A failed ASSERT in here leaves the lambda only, and the test itself goes on.
    auto saveOnce = [&](int i) {
        IxarFile* f = savedFile(("s" + std::to_string(i) + ".txt").c_str(), 4096, "save " + std::to_string(i));
        tag_t held = refNamed(v0Tag, "Text");
        ASSERT_EQ(0, held ? AE_replace_dataset_named_ref(v0Tag, held, "Text", AE_PART_OF, f->tag())
                          : AE_add_dataset_named_ref(v0Tag, "Text", AE_PART_OF, f->tag()));
        ASSERT_EQ(status_t::OK, v0->save());
    };
    for (int i = 1; i <= 3; ++i) saveOnce(i);
    const std::string older = dir_ + "/older";  // highest 3
    // Written now and imported last, when the chain at the other site has already moved on to
    // revision 5.
    ASSERT_EQ(0, BIER_export(1, &v0Tag, 1, &second, latestOnly, older.c_str()));
    for (int i = 4; i <= 5; ++i) saveOnce(i);
    RevisionAnchor* a = v0->anchor();
    // Version 0 and five saves. The place in the list therefore equals the revision here, and r[3]
    // is the uid of revision 3.
    ASSERT_EQ(6, a->size());
    std::vector<std::string> r;
    for (int i = 0; i < 6; ++i) r.push_back(uidOf(a->at(i)));

    // A new chain there receives version 0, r3 and r5 of the six: only those.
    tag_t roots[] = {v0Tag, a->at(3)};
    ASSERT_EQ(0, BIER_export(2, roots, 1, &second, latestOnly, (dir_ + "/t1").c_str()));
    std::string there = site(b, "import", dir_ + "/t1", 0, r[0]);
    // Version 0 and r3 were named as roots, and r5 comes as the latest; 1, 2 and 4 stay behind,
    // which leaves a gap for the next transfer to fill.
    EXPECT_EQ((std::vector<std::string>{r[0], r[3], r[5]}), versionsIn(there)) << there;
    EXPECT_EQ("5", valueAfter(there, " highest "));

    // r3 goes there behind the chain's back; r4 still comes in before r5.
    ASSERT_EQ(0, aetest::runSecondProcess("DatasetExchangeChild.Run", {{kChildDb, b},
                                                                       {"EXCHANGE_CHILD_MODE", "vanish"},
                                                                       {"EXCHANGE_CHILD_OUT", dir_ + "/x"},
                                                                       {"EXCHANGE_CHILD_VANISH", r[3]}}));
    tag_t roots2[] = {v0Tag, a->at(4)};
    ASSERT_EQ(0, BIER_export(2, roots2, 1, &second, latestOnly, (dir_ + "/t2").c_str()));
    there = site(b, "import", dir_ + "/t2", 0, r[0]);
    // r4 has to find its place between an entry that can no longer be read and r5, so an
    // unreadable neighbour must not stop the merge or push r4 to the end.
    EXPECT_EQ((std::vector<std::string>{r[0], "gone", r[4], r[5]}), versionsIn(there)) << there;

    // A transfer from before (highest 3) leaves the highest revision at 5;
    // the version it carries that went here comes back in its place.
    there = site(b, "import", older, 0, r[0]);
    EXPECT_EQ("5", valueAfter(there, " highest ")) << there;
    // Four entries and not five: the returning r3 takes over the dead entry and is not added
    // beside it.
    EXPECT_EQ((std::vector<std::string>{r[0], r[3], r[4], r[5]}), versionsIn(there)) << there;
}

TEST_F(DatasetExchange, KeepOwnersLeavesTheOwnersTheSiteGaveTheChain) {
    Dataset* v0 = fourVersions();
    ASSERT_NE(nullptr, v0);
    tag_t v0Tag = v0->tag();
    std::string b = dir_ + "/b.sqlite";
    tag_t second = secondSite(b);
    const unsigned options = BIER_OPT_NAMED_REFS | BIER_OPT_DATASET_REFS | BIER_OPT_ALL_VERSIONS;
    ASSERT_EQ(0, BIER_export(1, &v0Tag, 1, &second, options, (dir_ + "/t").c_str()));
    std::string there = site(b, "import", dir_ + "/t", 0, uidOf(v0Tag));
    // The owner the transfer itself gives to the anchor, kept for the last step.
    const std::string sent = valueAfter(there, "anchor owner ");
    // The change is made by a process at the second site, as only the receiving database may
    // differ from what was sent. This mode describes nothing; its exit code is the whole answer.
    ASSERT_EQ(0, aetest::runSecondProcess("DatasetExchangeChild.Run",
                                          {{kChildDb, b},
                                           {"EXCHANGE_CHILD_MODE", "chown"},
                                           {"EXCHANGE_CHILD_OUT", dir_ + "/x"},
                                           {"EXCHANGE_CHILD_CHOWN", uidOf(v0->anchorTag())}}));
    there = site(b, "import", dir_ + "/t", BIER_OPT_KEEP_OWNERS, uidOf(v0Tag));
    EXPECT_EQ("someone", valueAfter(there, "anchor owner ")) << there;
    // valueAfter stops at the first blank, so the owner's name is made part of the key to reach
    // the group behind it.
    EXPECT_EQ("others", valueAfter(there, "anchor owner someone group ")) << there;
    there = site(b, "import", dir_ + "/t", 0, uidOf(v0Tag));
    // The same transfer without the option puts the sent owner back, which shows that the option,
    // and not the repeated import, kept the other one.
    EXPECT_EQ(sent, valueAfter(there, "anchor owner ")) << there;
}

#if !AE_EARLIER_BUILD
TEST_F(DatasetExchange, ARemoteCheckOutAndCheckInMoveTheChainAndBack) {
    for (bool purge : {false, true}) {
        SCOPED_TRACE(purge ? "purge before the check-in" : "no purge");
        // Each pass has its own chain, second database and transfers, so the purge of the second
        // pass meets nothing of the first.
        std::string name = purge ? "purged" : "kept";
        Dataset* v0 = newDataset(name.c_str());
        ASSERT_NE(nullptr, v0);
        tag_t v0Tag = v0->tag();
        for (int i = 0; i < 3; ++i) {
            IxarFile* f = savedFile((name + std::to_string(i) + ".txt").c_str(), 4096, name + std::to_string(i));
            tag_t held = refNamed(v0Tag, "Text");
            ASSERT_EQ(0, held ? AE_replace_dataset_named_ref(v0Tag, held, "Text", AE_PART_OF, f->tag())
                              : AE_add_dataset_named_ref(v0Tag, "Text", AE_PART_OF, f->tag()));
            ASSERT_EQ(status_t::OK, v0->save());
        }
        RevisionAnchor* a = v0->anchor();
        // Remembered before the chain travels, to be compared with what comes home.
        const int versions = a->size();
        std::string b = dir_ + "/" + name + ".sqlite";
        tag_t second = secondSite(b);
        const unsigned all = BIER_OPT_NAMED_REFS | BIER_OPT_DATASET_REFS | BIER_OPT_ALL_VERSIONS;
        ASSERT_EQ(0, BIER_export(1, &v0Tag, 1, &second, all | BIER_OPT_REMOTE_CHECKOUT, (dir_ + "/out" + name).c_str()));
        // The export alone changes this, before the other site has imported anything.
        EXPECT_FALSE(a->isLocal());  // out at the other site now
        std::string there = site(b, "import", dir_ + "/out" + name, 0, uidOf(v0Tag));
        EXPECT_NE(std::string::npos, there.find(" local 1\n")) << there;

        // The other site sends it home; with the preference it purges its
        // older versions beyond one first.
        int home = 0;
        // The child needs this id to address its export; it makes a site object for it in its own
        // database.
        POM_ask_local_site(nullptr, &home);
        there = site(b, "export", dir_ + "/in" + name, all | BIER_OPT_REMOTE_CHECKIN, uidOf(v0Tag),
                     {{"EXCHANGE_CHILD_SITE", std::to_string(home)}, {"EXCHANGE_CHILD_PURGE", purge ? "1" : "0"}});
        // With the purge, version 0 and the latest remain there; without it the number is the one
        // that was sent.
        EXPECT_EQ(static_cast<size_t>(purge ? 2 : versions), versionsIn(there).size()) << there;
        // Having sent the chain home, the other site no longer counts it as local.
        EXPECT_NE(std::string::npos, there.find(" local 0\n")) << there;
        int n = 0;
        ASSERT_EQ(0, BIER_import((dir_ + "/in" + name).c_str(), 0, &n, nullptr)) << ERROR_store_ask_last_ifail();
        // The anchor was loaded before the import, so it is read again before its state is
        // checked.
        ASSERT_EQ(status_t::OK, a->refresh(0, 0));
        EXPECT_TRUE(a->isLocal());
        // The same number in both passes: versions the other site purged for itself are not taken
        // away here.
        EXPECT_EQ(versions, a->size());
    }
}
#endif

TEST_F(DatasetExchange, APartAttributeFormIsCopiedOnlyWhenAnotherMasterSharesIt) {
    DatasetType* master = aetest::newType("KXMASTER", tool_->tag());
    ASSERT_NE(nullptr, master);
    ASSERT_EQ(status_t::OK, master->save());
    ASSERT_EQ(status_t::OK, master->refresh(1, 0));
    // The type is given the "Any" reference that the form is attached under below.
    ASSERT_EQ(status_t::OK, master->addReference("Any", "*", 0));
    ASSERT_EQ(status_t::OK, master->save());
#if AE_EARLIER_BUILD
    ASSERT_EQ(0, Dataset::methodRegisterAllTypes());
#endif
    tag_t second = NULLTAG;
    ASSERT_EQ(0, POM_create_site("second", 7001, &second));
    // The other dataset that references the form: of the master type, or not.
    for (bool otherIsMaster : {true, false}) {
        SCOPED_TRACE(otherIsMaster ? "shared with another master" : "shared with a text dataset");
        std::string name = otherIsMaster ? "m1" : "m2";
        Dataset* d = newDataset(name.c_str(), master->tag());
        ASSERT_NE(nullptr, d);
        Form* form = nullptr;
        ASSERT_EQ(status_t::OK, Form::create((name + " attributes").c_str(), &form));
        // Set before the save; the copy made by the export is checked for this same type further
        // down.
        ASSERT_EQ(status_t::OK, form->objectType().assign("KXPartAttributesForm"));
        ASSERT_EQ(status_t::OK, form->save());
        ASSERT_EQ(status_t::OK, form->unlock());
        ASSERT_EQ(0, AE_add_dataset_named_ref(d->tag(), "Any", 0, form->tag()));
        ASSERT_EQ(status_t::OK, writeThrough(d));
        // The two passes differ in nothing but the type of the second dataset that refers to the
        // form.
        Dataset* other = otherIsMaster ? newDataset((name + " other").c_str(), master->tag())
                                       : newDataset((name + " other").c_str());
        ASSERT_NE(nullptr, other);
        ASSERT_EQ(0, AE_add_dataset_named_ref(other->tag(), "Any", 0, form->tag()));
        ASSERT_EQ(status_t::OK, writeThrough(other));
        tag_t root = d->tag(), was = form->tag();
        // Ownership moves in both passes, so whether the form is copied depends on the other
        // dataset alone.
        ASSERT_EQ(0, BIER_export(1, &root, 1, &second, BIER_OPT_NAMED_REFS | BIER_OPT_TRANSFER_OWNERSHIP,
                                 (dir_ + "/" + name).c_str()))
            << ERROR_store_ask_last_ifail();
        tag_t now = refNamed(root, "Any");
        EXPECT_EQ(otherIsMaster, now != was);
        // The other dataset keeps the original form in either case; it is the exported one that
        // changes over to the copy.
        EXPECT_EQ(was, refNamed(other->tag(), "Any"));
        if (otherIsMaster) {
            Form* copy = nullptr;
            ASSERT_TRUE(Tag(now).object<Form>("Form", &copy).ok());
            EXPECT_STREQ("KXPartAttributesForm", copy->objectType().getValue());
            // The copy is made during the export and must not stay locked after it.
            EXPECT_FALSE(copy->isLocked());
        }
    }
}
