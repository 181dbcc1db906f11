// The CAD dataset string: the legacy "@DB" path and the key=value form,
// built from the application data of the current API server.
#include "ae/hookup.h"
#include "cad/hookup_internal.h"

#include "ae/dataset.h"
#include "frame/protect_mark.h"
#include "platform/error_store.h"
#include "platform/memory.h"
#include "platform/preferences.h"
#include "platform/tag.h"
#include "platform/wsom.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Describes a dataset to the CAD side as one string without blanks between its parts.
// HOOKUP_get_kxmgr_string asks the current API server for the names and handle, so
// HOOKUP_start_apiserver must have succeeded first. It then compares the dataset's revision with
// the latest one to choose the path form or the key=value form. The key=value form grows through
// HOOKUP_add_kxmgr_field and ends with HOOKUP_substitute_blanks. The caller's buffer is written
// once, at the end, and stays untouched on failure.
const int kNoString = 30021;
// Tried from left to right; the first character found in none of PN, PRN and AN separates the
// parts of the path.
const char* const kSeparators = "/@#$^&()|[]{}";
const char* const kSubstitutes = "~#@!$?^+{}";
// The area a value with double quotes is worked on in, and its result's.
const size_t kQuotedValueArea = 32;
const size_t kQuotedResultArea = 64;

int fail() {
    HOOKUP_display_error(kNoString);
    return kNoString;
}

bool empty(const char* text) { return !text || !*text; }

const char* relationWord(const char* rt) {
    static const struct {
        const char* type;
        const char* word;
    } words[] = {{"has shape", "master"},
                 {"has specification", "specification"},
                 {"has manifestation", "manifestation"},
                 {"has altrep", "altrep"},
                 {"KX_scenario", "scenario"}};
    for (const auto& w : words) {
        if (std::strcmp(rt, w.type) == 0) return w.word;
    }
    return "";
}

bool holds(const char* text, char c) { return text && std::strchr(text, c); }

// The latest version of the dataset's chain; NULLTAG when it cannot be had.
tag_t latestVersion(tag_t dataset) {
    Dataset* d = nullptr;
    ae::ProtectMark failures;
    tag_t latest = NULLTAG;
    if (Tag(dataset).object("Dataset", &d) == status_t::OK && d) {
        Dataset* last = d->last();
        latest = last ? last->tag() : NULLTAG;
    }
    failures.clear();
    return latest;
}

bool legacyPreferred() {
    char* value = nullptr;
    bool legacy = PREF_ask_char_value("IXAR_KX_LEGACY_SPEC", 0, &value) == 0 && value && std::strcmp(value, "false") == 0;
    SM_free(value);
    return legacy;
}

}  // namespace

// Adds a field whole or leaves the buffer as it was, and does not tell the caller which. Empty
// values, quoted values that are too long and fields without room are all skipped this way.
void HOOKUP_add_kxmgr_field(char* buffer, const char* key, const char* value, bool escape) {
    if (!buffer || !key || empty(value)) return;
    std::string shown = value;
    if (std::strchr(value, '"')) {
        // Quotes are doubled (or escaped); the value must fit its work area.
        if (std::strlen(value) >= kQuotedValueArea) return;
        shown.clear();
        for (const char* p = value; *p; ++p) {
            if (*p == '"') {
                shown += escape ? "\"\\\"" : "\"\"";
            } else {
                shown += *p;
            }
        }
        // Doubling stays below this limit, as 31 quotes become 62 characters. Escaping writes
        // three characters for a quote, so 22 quotes become 66 and the field is dropped.
        if (shown.size() >= kQuotedResultArea) return;
    }
    std::string field = " ";
    field += key;
    field += "=";
    // A value with a blank is wrapped in quotes: key PN and value "a b" add PN="a b", or PN=\"a
    // b\" when escape is set.
    if (shown.find(' ') != std::string::npos) {
        const char* quote = escape ? "\\\"" : "\"";
        field += quote;
        field += shown;
        field += quote;
    } else {
        field += shown;
    }
    size_t used = std::strlen(buffer);
    // The terminator is not counted, so the buffer needs at least HOOKUP_KXMGR_FIELDS_MAX + 1
    // bytes. A shorter field may still fit after a longer one was skipped.
    if (used + field.size() > HOOKUP_KXMGR_FIELDS_MAX) return;
    std::memcpy(buffer + used, field.c_str(), field.size() + 1);
}

// Uses one character for all blanks, and only one the text does not hold, so that it cannot be
// confused with the text's own characters. "%KXMGR=1b AVT=7" becomes "%KXMGR=1b~AVT=7", and if a
// value held "~", "#" would be used.
void HOOKUP_substitute_blanks(char* text) {
    if (!text) return;
    char substitute = 0;
    for (const char* s = kSubstitutes; *s; ++s) {
        if (!std::strchr(text, *s)) {
            substitute = *s;
            break;
        }
    }
    if (!substitute) {
        ERROR_internal("kxmsghandler", 1794, "Ran out of possible subs chars for kxmgr string");
        // With no character left, the text is cut at its first blank, which reduces a key=value
        // string to its leading "%KXMGR=1b".
        if (char* blank = std::strchr(text, ' ')) *blank = '\0';
        return;
    }
    for (char* p = text; *p; ++p) {
        if (*p == ' ') *p = substitute;
    }
}

// The output must hold HOOKUP_KXMGR_STRING_SIZE bytes.
int HOOKUP_get_kxmgr_string(tag_t dataset, bool escape, char* out) {
    APIServer* server = HOOKUP_current_server();
    if (!server || !out) return fail();
    char *AN = nullptr, *PN = nullptr, *PH = nullptr, *PRN = nullptr, *PRH = nullptr, *VN = nullptr, *RT = nullptr,
         *AT = nullptr;
    PDI_appdata_tag_s appdata{0};
    PDI_appver_tag_s appver{0};
    if (server->appver_tag(dataset, &AN, &PN, &PH, &PRN, &PRH, &VN, &RT, &AT, &appdata, &appver) != status_t::OK) {
        return fail();
    }

    bool legacy = false;
    bool isLatest = false;
    int revision = 0;
    // The path form can be chosen only inside this branch, which guarantees that PN is not null
    // when the path is put together below. Without a PN the key=value form is used.
    if (!empty(PN)) {
        int latestRevision = 0;
        if (WSOM_ask_revision(dataset, &revision) != 0) return fail();
        tag_t latest = latestVersion(dataset);
        if (WSOM_ask_revision(latest, &latestRevision) != 0) return fail();
        // The latest version takes the path form without asking the preference; an older one
        // leaves the choice to legacyPreferred.
        if (revision == latestRevision) {
            legacy = true;
            isLatest = true;
        } else {
            legacy = legacyPreferred();
        }
    }

    char buffer[HOOKUP_KXMGR_STRING_SIZE] = "";
    if (!legacy) {
        // Passed through "%s" because the text itself starts with a percent sign and would
        // otherwise be read as a format.
        std::snprintf(buffer, sizeof buffer, "%s", "%KXMGR=1b");
        char handle[16];
        std::snprintf(handle, sizeof handle, "%u", static_cast<unsigned int>(appver.handle));
        // The order matters when space runs out: earlier fields claim the room first.
        HOOKUP_add_kxmgr_field(buffer, "AVT", handle, escape);
        HOOKUP_add_kxmgr_field(buffer, "VN", VN, escape);
        HOOKUP_add_kxmgr_field(buffer, "RT", RT, escape);
        HOOKUP_add_kxmgr_field(buffer, "PN", PN, escape);
        HOOKUP_add_kxmgr_field(buffer, "PRN", PRN, escape);
        HOOKUP_add_kxmgr_field(buffer, "AN", AN, escape);
        HOOKUP_add_kxmgr_field(buffer, "AT", AT, escape);
        HOOKUP_add_kxmgr_field(buffer, "PRH", PRH, escape);
        HOOKUP_add_kxmgr_field(buffer, "PH", PH, escape);
        HOOKUP_substitute_blanks(buffer);
    } else {
        char separator = '/';
        for (const char* s = kSeparators; *s; ++s) {
            // A PN of "a/b" rules out "/", so with PRN "A" the path becomes "@DB@a/b@A".
            if (!holds(PN, *s) && !holds(PRN, *s) && !holds(AN, *s)) {
                separator = *s;
                break;
            }
        }
        const std::string sep(1, separator);
        std::string text = "@DB" + sep + PN + sep + (PRN ? PRN : "");
        if (RT) {
            text += sep + relationWord(RT);
            // A "has shape" relation ends with the word "master", while other relations also name
            // the dataset, as in "@DB/100/A/altrep/x".
            if (std::strcmp(RT, "has shape") != 0) text += sep + (AN ? AN : "");
        }
        // Revision 2 of a chain whose latest is 3 gets "/2" at the end; the latest version carries
        // no number.
        if (!isLatest && revision > 0) text += sep + std::to_string(revision);
        // The legacy form has no fields to drop: a string that does not fit is refused.
        if (text.size() >= sizeof buffer) return fail();
        std::memcpy(buffer, text.c_str(), text.size() + 1);
    }
    std::memcpy(out, buffer, std::strlen(buffer) + 1);
    return 0;
}
