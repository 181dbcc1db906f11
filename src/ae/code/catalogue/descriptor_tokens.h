// Helpers shared by the readers of the dataset-type descriptor file: the one
// separator set, a token that frees itself, the report of an invalid token
// (log event 3201 and code 9082) and the removal of double quotes.
#pragma once

#include "platform/files.h"

#include <memory>
#include <string>
#include <vector>

namespace ae {

// Blank, line feed, tab, carriage return and form feed.
extern const char* const kDescriptorSeparators;

// The next token of a file being parsed; null at the end of the file. The
// text is the file's own (OSFile::viewToken): valid while the file is
// parsed, never freed by the reader.
class Token {
public:
    explicit Token(OSFile* file);
    const char* get() const { return text_; }
    // The text's strlen, as the tokenizer found it (0 at the end).
    size_t length() const { return length_; }
    // The text, writable in place (only within the token).
    char* data() { return const_cast<char*>(text_); }
    bool atEnd() const { return !text_; }
    bool empty() const { return text_ && text_[0] == '\0'; }
    // Compared here, byte by byte, rather than through strcmp: the words are
    // short literals and the reader asks two or three of them per token.
    bool is(const char* word) const {
        if (!text_) return false;
        const char* t = text_;
        while (*word && *t == *word) {
            ++t;
            ++word;
        }
        return *t == *word;
    }
    // A new[] copy of the text for the caller to keep.
    char* release() const;

private:
    const char* text_;
    size_t length_;
};

// Posts log event 3201 with the token ("NULL" for none) to the application
// log and stores 9082 with it (as initial error when `initial`).
void reportInvalidToken(const char* token, bool initial = false);

// Reads the opening brace of a block: true when the next token is "{";
// otherwise reports the token as invalid and answers false.
bool expectOpenBrace(OSFile* file);

// The text with every double-quote character removed.
std::string withoutQuotes(const char* text);
// The text without one enclosing pair of double quotes: removed only when
// it is at least two characters long and starts and ends with one.
std::string withoutEnclosingQuotes(const char* text);

// True when the text holds one of the separators: a value written without
// quotes (a template) would be read back as two tokens, so it is refused.
bool hasSeparator(const char* text);

// True when the text, written between double quotes on one line, reads back
// as one token equal to it (OSFile::getToken keeps a quoted token together):
// it holds no line feed and no double quote that a separator follows (that
// quote would end the token). Blanks, tabs and other quotes are fine.
bool readsBackQuoted(const char* text);

// The longest template a declaration can carry: its line (tab, format, tab,
// quoted name, tab, template, tab, limit) is built in a buffer of 1024
// bytes, so with the shortest format, name and limit at most this many
// characters are left for the template.
const size_t kTemplateLimit = 1023 - 11;

// The file name of a type's descriptor file: the first 26 characters of the
// type name and ".des", made safe with OSFile::validateName. Nothing in it
// is ever expanded. "" when no name can be made.
std::string descriptorFileName(const char* typeName);
// The path of that file in the descriptor directory, as a new[] text; null
// when the directory value does not fit its buffer (104 bytes) or no name
// can be made.
char* descriptorPath(const char* typeName);
// The descriptor directory as a host path (the directory descriptorPath
// joins the file names to). False when it cannot be read or does not fit.
bool descriptorDirectory(std::string* directory);

// The names a session gives the files it keeps beside a descriptor file
// while it saves, renames or destroys a type, each "<file>.<token>.<kind>"
// with the session's token (SS_file_session_token):
//   "keep"  the old content, linked before a save replaces it;
//   "new"   the new content, linked before it goes into place;
//   "old"   a renamed type's old file, linked before the rename commits;
//   "gone"  a destroyed type's file, moved here before the destruction commits;
// and the writer's temporary "<file>.<token>.XXXXXX.tmp". What is left of
// them after the session ended is recovered at the next open
// (recoverDescriptorNames).
std::string descriptorSessionName(const std::string& file, const char* kind);
// While a save writes a descriptor file: the "new" name under which the
// writer links the finished temporary before putting it in place at
// `file` ("" when no save is under way, or for another file).
std::string descriptorIntent(const std::string& file);
void setDescriptorIntent(const std::string& file, const std::string& link);

// Recovers the descriptor directory's names of the sessions `tokens` (over,
// their markers held by this process): temporaries go; for each other name,
// a file that a committed type's name gives stays (put back from the name
// when it is missing), any other is removed when it is the name's own file;
// then the name goes. True when all of it was done.
bool recoverDescriptorNames(const std::vector<std::string>& tokens);

// withoutEnclosingQuotes done in place: the text itself, or the text after
// its opening quote with the closing one cut off.
char* stripEnclosingQuotes(char* text);
// The same for a text whose strlen is *length, which it updates.
char* stripEnclosingQuotes(char* text, size_t* length);

// The text or "NULL" for printing.
inline const char* orNull(const char* text) { return text ? text : "NULL"; }

}  // namespace ae
