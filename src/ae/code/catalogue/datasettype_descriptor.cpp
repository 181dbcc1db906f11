// The descriptor file of a dataset type: where it lies, the reader that
// fills reference_descriptions and tool_data from it, and the writer.
//
// The writer puts the new content in a temporary file beside the descriptor
// file and renames it into place, so a failed save, or a reader in another
// process, never sees a missing or half-written file; the bytes are the
// same as a direct rewrite.
#include "ae/datasettype.h"
#include "ae/operationdesc.h"
#include "ae/parameterdesc.h"
#include "ae/referencedesc.h"

#include "catalogue/descriptor_tokens.h"
#include "platform/environment.h"
#include "platform/error_store.h"
#include "platform/files.h"
#include "platform/log_manager.h"
#include "frame/protect_mark.h"
#include "frame/trace.h"

#include <cstdio>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <memory>
#include <string>
#include <unistd.h>

using ae::orNull;

// ---------------------------------------------------------------- tokens

namespace ae {

const char* const kDescriptorSeparators = " \n\t\r\f";

Token::Token(OSFile* file) : text_(nullptr), length_(0) {
    if (file) text_ = file->viewToken(kDescriptorSeparators, &length_);
}

char* Token::release() const {
    if (!text_) return nullptr;
    size_t n = std::strlen(text_);
    char* copy = new char[n + 1];
    std::memcpy(copy, text_, n + 1);
    return copy;
}

void reportInvalidToken(const char* token, bool initial) {
    const char* text = token ? token : "NULL";
    LM_post_info(LM_application_log(), 3201, text);
    if (initial)
        ERROR_store_initial_error(3, 9082, text);
    else
        ERROR_store(3, 9082, text);
}

bool hasSeparator(const char* text) {
    if (!text) return false;
    for (const char* p = text; *p; ++p)
        if (*p == ' ' || *p == '\n' || *p == '\t' || *p == '\r' || *p == '\f') return true;
    return false;
}

bool readsBackQuoted(const char* text) {
    if (!text) return true;
    for (const char* p = text; *p; ++p) {
        if (*p == '\n') return false;
        if (*p == '"' && (p[1] == ' ' || p[1] == '\t' || p[1] == '\r' || p[1] == '\f')) return false;
    }
    return true;
}

bool expectOpenBrace(OSFile* file) {
    Token open(file);
    if (!open.atEnd() && open.is("{")) return true;
    reportInvalidToken(open.get());
    return false;
}

std::string withoutQuotes(const char* text) {
    std::string out;
    for (const char* p = text; p && *p; ++p)
        if (*p != '"') out += *p;
    return out;
}

char* stripEnclosingQuotes(char* text) {
    if (!text) return text;
    size_t n = std::strlen(text);
    return stripEnclosingQuotes(text, &n);
}

char* stripEnclosingQuotes(char* text, size_t* length) {
    size_t n = *length;
    if (text && n >= 2 && text[0] == '"' && text[n - 1] == '"') {
        text[n - 1] = '\0';
        *length = n - 2;
        return text + 1;
    }
    return text;
}

std::string withoutEnclosingQuotes(const char* text) {
    if (!text) return std::string();
    size_t n = std::strlen(text);
    if (n >= 2 && text[0] == '"' && text[n - 1] == '"') return std::string(text + 1, n - 2);
    return std::string(text);
}

}  // namespace ae

// ---------------------------------------------------------------- location

namespace {

#if AE_EARLIER_BUILD
const char* const kDirectoryVariable = "IXAR_NT_GS_INFO";
#else
const char* const kDirectoryVariable = "QV_GS_INFO";
#endif
const char* const kDefaultDirectory = "%IXAR_DATA%\\gs_info";
// The directory is read into a buffer of this size.
const size_t kDirectoryBuffer = 104;
// Characters of the type name that make the file name.
const size_t kBaseNameLength = 26;
// Pieces of the References section are built in buffers of this size.
const size_t kPieceBuffer = 2048;

}  // namespace

namespace ae {

std::string descriptorFileName(const char* typeName) {
    std::string base(typeName ? typeName : "", 0, kBaseNameLength);
    base += ".des";
    std::unique_ptr<char[]> checked(OSFile::validateName(base.c_str()));
    return checked ? std::string(checked.get()) : std::string();
}

namespace {

// The directory's value as the paths join it (not yet in host form).
bool directoryValue(char (&directory)[kDirectoryBuffer + 1]) {
    // Read with one byte more than the buffer holds: a value that does not
    // fit is refused, never cut (a cut path names another directory).
    int envCode = SS_getenv_bounded(kDirectoryVariable, directory, sizeof directory);
    if (envCode == 1) {
        // Unset: the default directory.
        std::snprintf(directory, sizeof directory, "%s", kDefaultDirectory);
    } else if (envCode != 0) {
        // The environment could not be read: no path, rather than the default
        // directory's, which would name another file than the one in use.
        return false;
    } else if (std::strlen(directory) > kDirectoryBuffer - 1) {
        return false;
    } else if (!directory[0]) {
        // The current directory, named so that the path never starts with
        // the file name (whose leading "%...%" would be taken for a variable).
        std::snprintf(directory, sizeof directory, ".");
    }
    return true;
}

// The save under way: its file and the name the writer links it under.
std::string intentFile;
std::string intentLink;

}  // namespace

char* descriptorPath(const char* typeName) {
    char directory[kDirectoryBuffer + 1];
    if (!directoryValue(directory)) return nullptr;
    std::string file = descriptorFileName(typeName);
    if (file.empty()) return nullptr;
    return OSFile::mergePath(directory, file.c_str(), 0);
}

bool descriptorDirectory(std::string* out) {
    char directory[kDirectoryBuffer + 1];
    if (!directoryValue(directory)) return false;
    *out = SS_host_path(directory);
    return !out->empty();
}

std::string descriptorSessionName(const std::string& file, const char* kind) {
    return file + "." + SS_file_session_token() + "." + kind;
}

std::string descriptorIntent(const std::string& file) { return file == intentFile ? intentLink : std::string(); }

void setDescriptorIntent(const std::string& file, const std::string& link) {
    intentFile = file;
    intentLink = link;
}

}  // namespace ae

char* DatasetType::referenceFile() { return ae::descriptorPath(name()); }

void DatasetType::descriptorFileRenamed(const char* oldPath) {
    if (!renamed_from_file.empty() || !oldPath) return;
    renamed_from_file = oldPath;
}

void DatasetType::removeRenamedDescriptorFile() {
    if (renamed_from_file.empty()) return;
    const std::string old = renamed_from_file;
    // The new name's file is in place and committed: the old one goes. It
    // may be absent (the type never had one). This runs after a commit, so
    // nothing of it may fail the committed work: errors are not kept, and a
    // file that could not be removed (or named) stays pending, so the next
    // save or the destruction of the type tries again.
    ERROR_store__set_protect_mark();
    try {
        std::unique_ptr<char[]> current(referenceFile());
        if (current && old != current.get()) OSFile(old.c_str(), 2, 4096).deleteFile();
        if (current) renamed_from_file.clear();
    } catch (...) {
    }
    ERROR_store_clear_protect_mark();
    struct stat st;
    if (renamed_from_file.empty() && ::lstat(old.c_str(), &st) == 0) {
        std::unique_ptr<char[]> current;
        try {
            current.reset(referenceFile());
        } catch (...) {
        }
        if (!current || old != current.get()) renamed_from_file = old;
    }
    // Once the old file is gone, so is the link the rename kept of it.
    if (renamed_from_file.empty()) ::unlink(ae::descriptorSessionName(old, "old").c_str());
}

void DatasetType::discardDescriptors() {
    declaration_keys_of = nullptr;
    declaration_keys.clear();
    delete reference_descriptions;
    reference_descriptions = nullptr;
    delete tool_data;
    tool_data = nullptr;
}

// ---------------------------------------------------------------- reading

status_t DatasetType::loadReferences() {
    discardDescriptors();
    descriptor_read_failed = true;
    renamed_from_file.clear();
    std::unique_ptr<char[]> path(referenceFile());
    AE_TRACE("DatasetType::loadReferences() %u [%s] tool_data and reference_descriptions reset, referenceFile [%s]\n",
             tag(), orNull(name()), orNull(path.get()));
    OSFile file(path.get(), 2, 4096);
    bool exists = false;
    if (!path) ERROR_store(3, 9099, name());
    if (!path || file.exists(&exists) != status_t::OK) {
        ERROR_store(3, 9075, name());
        if (ae::tracing()) ERROR_note(__FILE__, __LINE__, "Error AE_no_load_ref_desc: can not load referenceFile");
        return status_t::NOT_OK;
    }
    if (!exists) {
#if AE_EARLIER_BUILD
        ERROR_lprintf("we seem to be missing the datasettype descriptor file %s\n", path.get());
#else
        ERROR_lprintf("%s(%d): we seem to be missing the datasettype descriptor file %s\n", __FILE__, __LINE__,
                      path.get());
#endif
        reference_descriptions = newDescriptorCollection();
        tool_data = newDescriptorCollection();
        AE_TRACE("DatasetType::loadReferences() %u [%s] tool_data and reference_descriptions reset\n", tag(),
                 orNull(name()));
        descriptor_read_failed = false;
        return status_t::OK;
    }
    status_t result = loadReferenceInfo(&file);
    // Whatever stopping the parse stores is of no interest to the caller.
    ae::ProtectMark failures;
    file.stopParsing();
    failures.clear();
    descriptor_read_failed = result != status_t::OK;
    return result;
}

status_t DatasetType::loadReferenceInfo(OSFile* file) {
    AE_TRACE("DatasetType::loadReferenceInfo - f [%s] for %u [%s]\n", orNull(file->name()), tag(), orNull(name()));
    if (file->parse() != status_t::OK) {
        ERROR_store(3, 9075, name());
        return status_t::NOT_OK;
    }
    reference_descriptions = newDescriptorCollection();
    tool_data = newDescriptorCollection();
    AE_TRACE("DatasetType::loadReferenceInfo() %u [%s] tool_data and reference_descriptions reset\n", tag(),
             orNull(name()));
    for (;;) {
        ae::Token token(file);
        AE_TRACE("DatasetType::loadReferenceInfo - Token %s\n", orNull(token.get()));
        if (token.atEnd()) return status_t::OK;
        if (token.is("References")) {
            if (loadReferenceData(file) != status_t::OK) {
                AE_TRACE("loadReferenceData() failed for %u [%s] \n", tag(), orNull(name()));
                return status_t::NOT_OK;
            }
        } else if (token.is("Tool")) {
            if (loadToolData(file) != status_t::OK) {
                AE_TRACE("loadToolData() failed for %u [%s] \n", tag(), orNull(name()));
                return status_t::NOT_OK;
            }
        } else {
            AE_TRACE("invalid token, loadReferenceInfo() failed for %u [%s] \n", tag(), orNull(name()));
            ae::reportInvalidToken(token.get());
            return status_t::NOT_OK;
        }
    }
}

status_t DatasetType::loadReferenceData(OSFile* file) {
    AE_TRACE("DatasetType::loadReferenceData  %u [%s]\n", tag(), orNull(name()));
    {
        ae::Token open(file);
        if (!open.is("{")) {
            AE_TRACE("invalid token, loadReferenceData() failed for %u [%s] \n", tag(), orNull(name()));
            ae::reportInvalidToken(open.get());
            return status_t::NOT_OK;
        }
    }
    status_t status = status_t::NOT_OK;
    for (;;) {
        ReferenceDesc* desc = ReferenceDesc::loadReference(file, &status);
        if (status != status_t::OK) {
            delete desc;
            break;
        }
        if (!desc) break;
        if (ae::tracing()) {
            std::unique_ptr<char[]> text(desc->asString());
            AE_TRACE(" ReferenceDesc [%s]\n", text.get());
        }
        if (addReference(desc) != status_t::OK) {
            // A refused declaration (a duplicate, say) is dropped; reading goes on.
            AE_TRACE("==> Error %d: addReference() failed\n", ERROR_store_ask_last_ifail());
            delete desc;
        }
    }
    if (status != status_t::OK) {
        AE_TRACE("error %d: loadReferenceData() failed for %u [%s] \n", ERROR_store_ask_last_ifail(), tag(),
                 orNull(name()));
        ERROR_store(3, 9072, file->name());
        return status_t::NOT_OK;
    }
    return status_t::OK;
}

status_t DatasetType::loadToolData(OSFile* file) {
    AE_TRACE("DatasetType::loadToolData %u [%s]\n", tag(), orNull(name()));
    ae::Token token(file);
    // A "Tool" that the end of the file cuts off does nothing.
    if (token.atEnd()) return status_t::OK;
    if (token.empty()) {
        ae::reportInvalidToken(nullptr, true);
        return status_t::NOT_OK;
    }
    std::string toolName = ae::withoutEnclosingQuotes(token.get());
    AE_TRACE(" token [%s] ==> ", token.get());
    AE_TRACE(" parsedtoken [%s]\n", toolName.c_str());
    OperationDesc* od = new OperationDesc(toolName.c_str());
    if (!od) return status_t::NOT_OK;
    if (od->load(file) != status_t::OK) {
        delete od;
        return status_t::NOT_OK;
    }
    if (addToolData(od) != status_t::OK) {
        delete od;
#if AE_EARLIER_BUILD
        return status_t::OK;
#else
        return status_t::NOT_OK;
#endif
    }
    return status_t::OK;
}

// ---------------------------------------------------------------- writing

namespace {

// The detail line of a failed write: a note, or in the earlier build a line
// of the platform log.
void noteSaveFailure(int line) {
#if AE_EARLIER_BUILD
    ERROR_lprintf("recording AE_no_save_datasettype at line %d of %s\n", line, __FILE__);
#else
    ERROR_note(__FILE__, line, "recording AE_no_save_datasettype at line %d of %s\n", line, __FILE__);
#endif
}

}  // namespace

status_t DatasetType::saveReferences() {
    std::unique_ptr<char[]> path(referenceFile());
    AE_TRACE("DatasetType::saveReferenceData  %u [%s], referenceFile [%s]\n", tag(), orNull(name()),
             orNull(path.get()));
    OSFile file(path.get(), 2, 4096);
    bool exists = false;
    if (!path || file.exists(&exists) != status_t::OK) {
        AE_TRACE("referenceFile does not exist\n");
        ERROR_store(3, 9099, name());
        noteSaveFailure(__LINE__);
        return status_t::NOT_OK;
    }
#if !AE_EARLIER_BUILD
    if (name() && std::strcmp(name(), "Dataset") == 0) {
        AE_TRACE("Done DatasetType::saveReferenceData  %u [%s]\n", tag(), orNull(name()));
        return status_t::OK;
    }
#endif
    if (descriptor_read_failed) {
        // What the collections hold is not the file's content: rewriting
        // would lose what the failed read did not reach. The file stays as
        // it is and the save fails, so the edits since are not taken for saved.
        AE_TRACE(" descriptor file was not read whole, not written \n");
        ERROR_store(3, 9099, name());
        noteSaveFailure(__LINE__);
        return status_t::NOT_OK;
    }
    if (!reference_descriptions) {
        AE_TRACE(" reference_descriptions == 0, do nothing \n");
        return status_t::OK;
    }
    if (exists) AE_TRACE("Found referenceFile, deleting the referenceFile\n");

    // The new content goes to a temporary file of an unpredictable name,
    // made exclusively beside the descriptor file, and is renamed into place
    // once it is whole and on the disk.
    OSFile tmp(file.path(), 2, 4096);
    AE_TRACE("Creating new referenceFile for %u [%s]\n", tag(), orNull(name()));
    if (tmp.createTemporary(0666) != status_t::OK) {
        AE_TRACE("Error %d: failed to create new referenceFile for %u [%s]\n", ERROR_store_ask_last_ifail(), tag(),
                 orNull(name()));
        ERROR_store(3, 9099, name());
        noteSaveFailure(__LINE__);
        return status_t::NOT_OK;
    }
    // Removes the temporary file on every way out but the committed one,
    // an exception included.
    struct Discard {
        OSFile& tmp;
        bool committed = false;
        ~Discard() {
            if (committed) return;
            ERROR_store__set_protect_mark();
            try {
                tmp.close();
                tmp.deleteFile();
            } catch (...) {
            }
            ERROR_store_clear_protect_mark();
        }
    } discard{tmp};
    AE_TRACE("saveReferenceData then saveToolData\n");
    if (saveReferenceData(&tmp) != status_t::OK || saveToolData(&tmp) != status_t::OK) return status_t::NOT_OK;
    // Inside a save the finished file is linked under the session's "new"
    // name before it goes into place: should the process die before the save
    // ends, the next open finds whose file it is and keeps it only when a
    // committed type names it.
    const std::string intent = ae::descriptorIntent(file.path());
    if (!intent.empty()) {
        ::unlink(intent.c_str());  // this session's own, of an earlier save
        if (::link(tmp.path(), intent.c_str()) != 0) {
            AE_TRACE("Error %d: cannot link the new referenceFile for %u [%s]\n", errno, tag(), orNull(name()));
            ERROR_store(3, 9099, name());
            noteSaveFailure(__LINE__);
            return status_t::NOT_OK;
        }
    }
    if (tmp.commitTo(file.path()) != status_t::OK) {
        // The old file is replaced by the new one in one step: this is where
        // it could not be deleted.
        if (exists) AE_TRACE("Error %d: unale to delete referenceFile\n", errno);
        ERROR_store(3, 9099, name());
        noteSaveFailure(__LINE__);
        return status_t::NOT_OK;
    }
    discard.committed = true;
    AE_TRACE("Done DatasetType::saveReferenceData  %u [%s]\n", tag(), orNull(name()));
    return status_t::OK;
}

status_t DatasetType::saveReferenceData(OSFile* file) {
    AE_TRACE("DatasetType::saveReferenceData  %u [%s]\n", tag(), orNull(name()));
    char piece[kPieceBuffer];
    auto write = [&](int line) {
        if (file->fwriteLine(piece) == status_t::OK) return true;
        ERROR_store(3, 9099, name());
        noteSaveFailure(line);
        return false;
    };
    std::snprintf(piece, sizeof piece, "References\t{");
    AE_TRACE("start writing out lines:  [%s]\n", piece);
    if (!write(__LINE__)) return status_t::NOT_OK;
    for (int i = 0; i < reference_descriptions->count(); ++i) {
        const ReferenceDesc* desc = static_cast<const ReferenceDesc*>(reference_descriptions->at(i));
        std::unique_ptr<char[]> text(desc ? desc->asString() : nullptr);
        if (!text) continue;
        std::snprintf(piece, sizeof piece, "\t%s", text.get());
        AE_TRACE(" line [%s]\n", piece);
        if (!write(__LINE__)) return status_t::NOT_OK;
    }
    std::snprintf(piece, sizeof piece, "}");
    if (!write(__LINE__)) return status_t::NOT_OK;
    std::snprintf(piece, sizeof piece, "\n");
    if (!write(__LINE__)) return status_t::NOT_OK;
    AE_TRACE("Done DatasetType::saveReferenceData  %u [%s]\n", tag(), orNull(name()));
    return status_t::OK;
}

namespace {

// "<keyword>\t\"<name>\"\t<parameter block>\n"; an action without a
// description of its own carries an empty parameter block, so that the
// reader, which requires one, reads the line back. False when the empty
// block cannot be made: a line without its block would not read back.
bool actionLine(const char* keyword, const char* name, const ParameterDesc* pd, std::string* line) {
    std::unique_ptr<ParameterDesc> empty;
    if (!pd) {
        empty.reset(new ParameterDesc(name));
        pd = empty.get();
        if (!pd) return false;
    }
    std::unique_ptr<char[]> block(pd->asString());
    if (!block) return false;
    *line = std::string(keyword) + "\t\"" + name + "\"\t" + block.get() + "\n";
    return true;
}

}  // namespace

status_t DatasetType::saveToolData(OSFile* file) {
    AE_TRACE("DatasetType::saveToolData %u [%s]\n", tag(), orNull(name()));
    if (!tool_data) {
        AE_TRACE(" No tool data\n");
        return status_t::OK;
    }
    bool ok = true;
    auto write = [&](const std::string& piece) {
        if (file->fwriteLine(piece.c_str()) == status_t::OK) return true;
        ok = false;
#if AE_EARLIER_BUILD
        ERROR_store(3, 9099, name());
#endif
        return false;
    };
    for (int i = 0; ok && i < tool_data->count(); ++i) {
        const OperationDesc* entry = static_cast<const OperationDesc*>(tool_data->at(i));
        if (!entry) continue;
        std::unique_ptr<char[]> toolName(entry->toolName());
        std::string header = std::string("Tool\t\"") + (toolName ? toolName.get() : "") + "\"\t{\n";
        AE_TRACE(" start writing line [%s]\n", header.c_str());
        if (!write(header)) break;
        // The entry's own map, walked in its order: nothing is copied.
        const KeyedCollection* operations = entry->operations_;
        if (!operations) {
            // The entry's operations cannot be copied: the save fails rather
            // than write the entry without them.
            ok = false;
#if AE_EARLIER_BUILD
            ERROR_store(3, 9099, name());
#endif
            break;
        }
        for (int k = 0; ok && k < operations->count(); ++k) {
            const CollectibleChars* key = static_cast<const CollectibleChars*>(operations->keyAt(k));
            const ParameterDesc* pd = static_cast<const ParameterDesc*>(operations->valueAt(k));
            if (!key || !pd) continue;
            std::unique_ptr<char[]> block(pd->asString());
            std::string line = std::string("Operations\t\"") + key->asCharPointer() + "\"\t" + block.get() + "\n";
            AE_TRACE(" line [%s]\n", line.c_str());
            write(line);
        }
        if (!ok) break;
        std::string line;
        std::unique_ptr<char[]> pre(entry->preAction());
        if (pre && !actionLine("Preaction", pre.get(), entry->preActionParameters(), &line)) ok = false;
        if (!ok || (pre && !write(line))) break;
        std::unique_ptr<char[]> post(entry->postAction());
        if (post && !actionLine("Postaction", post.get(), entry->postActionParameters(), &line)) ok = false;
        if (!ok || (post && !write(line))) break;
        write("}");
    }
    if (!ok) {
        AE_TRACE("DatasetType::saveToolData %u [%s] FAILED\n", tag(), orNull(name()));
#if !AE_EARLIER_BUILD
        ERROR_store(3, 9099, name());
#endif
        return status_t::NOT_OK;
    }
    AE_TRACE("Done DatasetType::saveToolData %u [%s]\n", tag(), orNull(name()));
    return status_t::OK;
}
