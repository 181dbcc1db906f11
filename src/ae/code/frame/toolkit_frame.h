// The frame every flat toolkit function runs in: the journal record (routine
// start, inputs in argument order, announced outputs, call mark; then the
// outputs under their labels, the return value and the routine end), outputs
// cleared before any work, the object behind a tag loaded with a class check,
// and failures turned into the code last stored on the error store.
//
// Outputs are declared once, with their journal label, through the caller's
// pointer: the declaration clears the output, and the values recorded at the
// end are read through the same pointer, so every return path records what
// the caller actually gets. The record is ended by `finish` or, failing that,
// by the destructor, so no path leaves a routine open that it started.
//
// The work of a call runs under a markpoint of its own (`run`, `onObject`,
// `guarded`): no exception leaves a flat function. A platform exception
// thrown inside rolls back to the markpoint, its code is stored and becomes
// the return value (any other exception gives 26003). A failure never
// returns 0: when the error store holds no code, 26003 is stored and returned.
#pragma once

#include "frame/markpoint_guard.h"
#include "platform/tag.h"
#include "platform/types.h"

#include <vector>

namespace ae {

// When a family writes its journal.
enum class JournalWhen {
    Always,        // while the platform's journalling is on
    DatasetModule  // while journalling is on and journal module 7 is enabled, tested at start and end
};

class ToolkitCall {
public:
    explicit ToolkitCall(const char* journalName, JournalWhen when = JournalWhen::Always);
    ~ToolkitCall();
    ToolkitCall(const ToolkitCall&) = delete;
    ToolkitCall& operator=(const ToolkitCall&) = delete;

    // Inputs, in argument order (recorded only when the routine was started).
    ToolkitCall& tagIn(tag_t t);
    ToolkitCall& stringIn(const char* s);
    ToolkitCall& intIn(int v);
    ToolkitCall& intArrayIn(int n, const int* values);
    ToolkitCall& logicalIn(bool v);
    ToolkitCall& dateIn(const date_s& d);

    // Outputs: each clears the caller's output now and is recorded at the end
    // under its label. A null pointer is accepted and recorded as empty.
    ToolkitCall& tagOut(const char* label, tag_t* out);
    ToolkitCall& stringOut(const char* label, char* out);
    ToolkitCall& intOut(const char* label, int* out);
    ToolkitCall& logicalOut(const char* label, logical* out);
    ToolkitCall& dateOut(const char* label, date_s* out);
    ToolkitCall& tagArrayOut(const char* label, int* count, tag_t** tags);
    ToolkitCall& stringArrayOut(const char* label, int* count, char*** strings);
    // The same, for an output that the function leaves as the caller gave it.
    ToolkitCall& keptStringOut(const char* label, char* out);
    ToolkitCall& keptTagOut(const char* label, tag_t* out);
    ToolkitCall& keptLogicalOut(const char* label, logical* out);
    ToolkitCall& keptDateOut(const char* label, date_s* out);
    ToolkitCall& keptIntOut(const char* label, int* out);
    ToolkitCall& keptStringArrayOut(const char* label, int* count, char*** strings);

    // The extent functions: the outputs declared so far are announced before
    // the call mark, and at the end the return value comes before them.
    ToolkitCall& announceOutputs();

    // Marks the call; inputs and announcements come before it.
    void call();

    // Runs `work` under the call's markpoint: an exception thrown inside is
    // caught, the markpoint rolled back, its code stored and made rc; a
    // markpoint that cannot be placed or released makes rc its code.
    template <class Work>
    void guarded(Work work) {
        try {
            // Leaving this scope by an exception rolls back to the markpoint.
            MarkpointGuard markpoint;
            if (!markpoint.placed()) {
                failFromStore();
                return;
            }
            work();
            if (!markpoint.release()) failFromStore();
        } catch (...) {
            failWithException(exceptionCode());
        }
    }

    // The usual body of a function without an object to load: marks the
    // call, runs `work` guarded, finishes the record. Returns rc.
    template <class Work>
    int run(Work work) {
        call();
        guarded(work);
        return finish();
    }

    // Loads the object behind `tag` as `className`; on failure rc takes the
    // code last stored and false is answered.
    template <class T>
    bool load(tag_t tag, const char* className, T** object) {
        *object = nullptr;
        Tag t(tag);
        if (t.object(className, object) != status_t::OK || *object == nullptr) {
            *object = nullptr;
            failFromStore();
            return false;
        }
        return true;
    }

    // The usual body of a function on one object: marks the call, loads the
    // object as `className` and, when it loads, hands it to work; then
    // finishes the record. Returns rc.
    template <class T, class Work>
    int onObject(tag_t tag, const char* className, Work work) {
        call();
        guarded([&]() {
            T* object = nullptr;
            if (load(tag, className, &object)) work(object);
        });
        return finish();
    }

    // rc := the code last stored on the error store (26003, stored now, when
    // the store holds none).
    int failFromStore();
    // rc := code.
    void fail(int code) { rc_ = code; }
    // Turns a class operation's status into rc (the last stored code on failure).
    bool check(status_t s);
    int rc() const { return rc_; }

    // For guardedBody: the code of the exception being handled, and storing
    // such a code (answered back).
    static int currentExceptionCode() { return exceptionCode(); }
    static int storeExceptionCode(int code);

    // Records the outputs and the return value, ends the routine, returns rc.
    int finish();

private:
    // The code of the exception being handled (inside a catch): a platform
    // exception's own code (26003 when it carries none), 26003 otherwise.
    static int exceptionCode();
    // Stores code (severity 3) and makes it rc.
    void failWithException(int code);

    enum class Kind { Tag, String, Int, Logical, Date, TagArray, StringArray };
    struct Output {
        const char* label;
        Kind kind;
        void* value;
        int* count;
    };
    ToolkitCall& addOutput(const char* label, Kind kind, void* value, int* count);
    void recordOutputs();

    const char* name_;
    JournalWhen when_;
    bool started_;
    bool finished_;
    bool announced_;
    int rc_;
    std::vector<Output> outputs_;
};

// The code of a failure for a caller: the last stored code, or 26003 (stored
// now) when the error store holds none, so that a failure never reads as 0.
int failureCode();

// A class operation's answer, passed on so that a failure carries a code:
// NOT_OK (or a null answer) with an empty error store stores 26003.
inline status_t withCode(status_t s) {
    if (s != status_t::OK) failureCode();
    return s;
}
template <class T>
T* withCode(T* answer) {
    if (!answer) failureCode();
    return answer;
}

// Runs a flat function's body (answering its return code) so that no
// exception leaves it: an exception thrown inside rolls back the markpoint
// placed for the body, its code is stored and answered. A markpoint that
// cannot be placed answers its code; one that cannot be released (the
// commit of the outermost) answers the release's code when the body
// answered 0.
template <class Body>
int guardedBody(Body body) {
    try {
        // Leaving this scope by an exception rolls back to the markpoint.
        MarkpointGuard markpoint;
        if (!markpoint.placed()) return failureCode();
        int rc = body();
        if (!markpoint.release() && rc == 0) return failureCode();
        return rc;
    } catch (...) {
        return ToolkitCall::storeExceptionCode(ToolkitCall::currentExceptionCode());
    }
}

// Copies a string attribute into the caller's buffer (unbounded, as callers
// size their buffers for the attribute's maximum); a null buffer is skipped.
void copyOut(char* buffer, const char* value);

}  // namespace ae
