// Starts the library as a platform process would: opens the database named
// on the command line (":memory:" by default), installs the library's schema
// when it is not there yet, starts the classes, loads the dataset types and
// lists the tools.
#include "ae/module.h"
#include "ae/schema.h"
#include "ae/tool_itk.h"
#include "platform/error_store.h"
#include "platform/memory.h"
#include "platform/persistence.h"

#include <cstdio>

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : ":memory:";
    if (POM_open_database(path) != 0) {
        std::fprintf(stderr, "cannot open %s: error %d\n", path, ERROR_store_ask_last_ifail());
        return 1;
    }
    defineToolClass();
    defineDatasetTypeClass();
    defineRevisionAnchor();
    defineDatasetClass();
    defineNamedRevisionAnchor();

    int rc = AE__init_classes();
    if (rc == 0) rc = AE_init_module();
    if (rc != 0) {
        std::fprintf(stderr, "start-up failed: error %d\n", rc);
        POM_close_database();
        return 1;
    }
    int count = 0;
    tag_t* tools = nullptr;
    rc = AE_tool_extent(&count, &tools);
    std::printf("%s: %d tool(s)\n", path, rc == 0 ? count : 0);
    SM_free(tools);
    AE_exit_module();
    POM_close_database();
    return rc == 0 ? 0 : 1;
}
