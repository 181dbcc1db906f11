// What each deliverable exports under plain names, read from the shared
// library itself as the platform's loader would find it.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// Loads the library at TEST_LIBRARY_PATH and checks its symbol names in two ways. The fixture
// opens the library before each test body and asks the loader for exact names, which answers
// whether a given spelling can be found. Where a test must show that a name appears under no
// spelling, exact lookups are not enough, so definedDynamicSymbols parses the ELF file and the
// test searches the resulting set for substrings. Two tests run in both builds, and
// AE_EARLIER_BUILD selects the third, so the two builds check opposite expectations against the
// shared list of definers.
class Exports : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOLOAD yields a handle only if the library is already in the process, and it still
        // adds a reference, so the dlclose in TearDown balances either way of opening.
        handle_ = dlopen(TEST_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
        // RTLD_NOW resolves the undefined functions at load time, so an unresolved one fails here
        // with a dlerror text instead of at a later call.
        if (!handle_) handle_ = dlopen(TEST_LIBRARY_PATH, RTLD_NOW);
        // A fatal failure in SetUp makes the framework skip the test body, so the lookups do not
        // run with a null handle.
        ASSERT_NE(nullptr, handle_) << dlerror();
    }
    void TearDown() override {
        // TearDown runs even after SetUp failed, when the handle is still null, hence the check.
        if (handle_) dlclose(handle_);
    }
    // The lookup needs the exact spelling, so a function exported only under its C++ name is not
    // found by its plain name. dlsym on a library handle also searches that library's
    // dependencies, so a hit alone does not prove which library defines the symbol.
    bool has(const char* symbol) const { return dlsym(handle_, symbol) != nullptr; }
    void expectAll(const std::vector<const char*>& names) const {
        // EXPECT rather than ASSERT lets the loop go on after a missing name, so one run reports
        // the whole list of gaps.
        for (const char* n : names) EXPECT_TRUE(has(n)) << n;
    }
    void* handle_ = nullptr;
};

// The definers only the earlier build carries, and their C++-decorated names
// (functions without arguments).
const char* const kEarlierDefiners[] = {
    "defineVelt_Root_ObjectClass",         "defineVelt_Connection_Associated_FileClass",
    "defineVelt_Connection_FileClass",     "defineVelt_Connection_Xdata_FileClass",
    "defineVelt_Connection_File_ListClass", "defineVelt_ConnectionClass",
    "defineVelt_EncapsulationClass",       "defineVeltBatchOperation",
    "defineVelt_Persistent_ConnectionClass", "defineStd_FolderClass",
    "defineAppDataModelDefinition",        "defineVeltDatasetInfo",
    "defineVeltComponentInfo",             "defineVeltExportNode",
    "defineVeltExportAssembly",            "defineVeltImportOperation",
    "defineVeltExportOperation",
};

// Builds the Itanium C++ ABI name of a function at global scope: "_Z", the length of the name, the
// name, and "v" for an empty parameter list. For example, defineToolClass has 15 characters and
// gives _Z15defineToolClassv. A function with parameters or inside a namespace would need a
// different encoding.
std::string decorated(const char* name) { return "_Z" + std::to_string(std::strlen(name)) + name + "v"; }

// Every symbol the shared library defines in its dynamic symbol table (what
// a loader can find in it under any name, plain or decorated), read from the
// file itself.
std::set<std::string> definedDynamicSymbols(const char* path) {
    // Binary mode keeps the bytes and offsets exactly as stored. A file that cannot be opened
    // leaves the vector empty and ends in the size check below, so callers see an empty set, not
    // an error.
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::set<std::string> names;
    if (bytes.size() < sizeof(Elf64_Ehdr)) return names;
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(bytes.data());
    // The Elf64 structures below fit only 64-bit ELF files, so another format or class also
    // returns the empty set.
    if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64) return names;
    // The whole section header table must lie within the bytes read before it is indexed.
    if (header->e_shoff + size_t(header->e_shnum) * sizeof(Elf64_Shdr) > bytes.size()) return names;
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(bytes.data() + header->e_shoff);
    for (int i = 0; i < header->e_shnum; ++i) {
        // For a dynamic symbol table, sh_link is the index of the section holding its strings, so
        // it has to be a valid index before it is used.
        if (sections[i].sh_type != SHT_DYNSYM || sections[i].sh_link >= header->e_shnum) continue;
        const Elf64_Shdr& strings = sections[sections[i].sh_link];
        const auto* symbols = reinterpret_cast<const Elf64_Sym*>(bytes.data() + sections[i].sh_offset);
        size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
        for (size_t k = 0; k < count; ++k) {
            // Undefined entries are the symbols the library imports from elsewhere. Counting them
            // would make a mere use of a function look like an export.
            if (symbols[k].st_shndx == SHN_UNDEF || symbols[k].st_name >= strings.sh_size) continue;
            // st_name is an offset into the string section, where names end with a zero byte. The
            // set stores copies, so the result outlives the byte buffer.
            names.insert(bytes.data() + strings.sh_offset + symbols[k].st_name);
        }
    }
    return names;
}

// Runs in both builds, so a name belongs here only if both export it. Presence alone is checked:
// additional exports do not fail this test. In the decorated entry of the operation table, 27 is
// the length of GS_check_if_valid_operation and the final "i" stands for one int parameter.
TEST_F(Exports, ModuleFrameAndToolkitsUnderPlainNames) {
    expectAll({"AE__init_classes", "AE_init_module", "AE_exit_module", "AE_ask_known_actions",
               "AE_ask_known_actions_array_size", "AE_register_tool", "AE_find_registered_internal_tool"});
    // The tool toolkit.
    expectAll({"AE_create_tool", "AE_initialize_tool", "AE_find_tool", "AE_ask_tool_symbol_name",
               "AE_ask_tool_version", "AE_ask_tool_classification", "AE_ask_tool_vendor", "AE_ask_tool_install_date",
               "AE_ask_tool_shell", "AE_ask_tool_input_formats", "AE_ask_tool_output_formats",
               "AE_ask_tool_parameters", "AE_ask_tool_shell_flag", "AE_set_tool_classification", "AE_set_tool_vendor",
               "AE_set_tool_install_date", "AE_set_tool_shell", "AE_add_tool_input_format",
               "AE_add_tool_output_format", "AE_add_tool_parameter", "AE_remove_tool_parameter",
               "AE_set_tool_shell_flag", "AE_tool_extent"});
    // The operation table (the code form of the operation lookup carries its C++ name).
    expectAll({"GS_validOperation", "GS_check_if_valid_operation", "GS_check_if_valid_action",
               "_Z27GS_check_if_valid_operationi"});
    // The dataset-type toolkit.
    expectAll({"AE_create_datasettype", "AE_initialize_datasettype", "AE_ask_datasettype_parent",
               "AE_ask_datasettype_def_tool", "AE_ask_datasettype_name", "AE_ask_datasettype_desc",
               "AE_set_datasettype_parent", "AE_set_datasettype_def_tool", "AE_set_datasettype_name",
               "AE_set_datasettype_desc", "AE_add_datasettype_tool", "AE_remove_datasettype_tool",
               "AE_ask_datasettype_tools", "AE_find_datasettype", "AE_ask_datasettype_children",
               "AE_set_datasettype_actions", "AE_ask_datasettype_action", "AE_init_datasettype_actions",
               "AE_add_datasettype_ref", "AE_add_datasettype_file_ref", "AE_ask_datasettype_file_refs",
               "AE_remove_datasettype_ref", "AE_remove_datasettype_file_ref", "AE_ask_datasettype_refs",
               "AE_datasettype_extent"});
    // The tool-operation toolkit.
    expectAll({"AE_add_tool_ref", "AE_add_tool_param", "AE_add_tool_oper_ref", "AE_add_tool_oper_param",
               "AE_ask_tool_oper_refs", "AE_ask_tool_oper_params", "AE_remove_tool_oper_ref",
               "AE_remove_tool_oper_param", "AE_add_oper_preaction", "AE_add_oper_postaction", "AE_ask_oper_preaction",
               "AE_ask_oper_postaction", "AE_remove_oper_preaction", "AE_remove_oper_postaction",
               "AE_add_oper_preaction_param", "AE_add_oper_postaction_param", "AE_remove_oper_preaction_param",
               "AE_remove_oper_postaction_param", "AE_ask_oper_preaction_params", "AE_ask_oper_postaction_params"});
    // Revision anchors and named revision anchors.
    expectAll({"AE_create_revisionanchor", "AE_initialize_rev_anchor", "AE_append_anchor_revision",
               "AE_remove_anchor_revision", "AE_ask_anchor_revision", "AE_ask_anchor_rev_index",
               "AE_count_anchor_revisions", "AE_ask_anchor_highest_revision", "AE_ask_anchor_keep_limit",
               "AE_set_anchor_keep_limit", "AE_purge_anchor_revisions", "AE_anchor_make_room",
               "AE_revisionanchor_extent", "AE_create_nra", "AE_initialize_nra", "AE_find_nra", "AE_set_nra_name",
               "AE_ask_nra_name"});
    // The dataset toolkit.
    expectAll({"AE_create_dataset", "AE_create_dataset_with_id", "AE_initialize_dataset",
               "AE_initialize_dataset_with_id", "AE_find_dataset", "AE_find_all_datasets", "AE_find_dataset_by_id_rev",
               "AE_find_all_datasets_by_id", "AE_is_dataset_unique", "AE_dataset_extent",
               "AE_ask_dataset_def_rev_limit", "AE_ask_dataset_tool", "AE_ask_dataset_datasettype",
               "AE_ask_dataset_format", "AE_ask_dataset_siteclass", "AE_set_dataset_tool",
               "AE_set_dataset_datasettype", "AE_set_dataset_format", "AE_set_dataset_siteclass", "AE_save_myself",
               "AE_is_dataset_ok_to_modify", "AE_ask_dataset_id_rev", "AE_set_dataset_id_rev",
               "AE_add_dataset_named_ref", "AE_insert_dataset_named_ref", "AE_replace_dataset_named_ref",
               "AE_remove_dataset_named_ref", "AE_remove_dataset_named_ref_by_tag", "AE_find_dataset_named_ref",
               "AE_ask_dataset_named_ref", "AE_ask_dataset_ref_count", "AE_ask_all_dataset_named_refs",
               "AE_ask_dataset_named_refs", "AE_ask_dataset_file_names", "AE_ask_dataset_anchor", "AE_ask_dataset",
               "AE_ask_dataset_num_revs", "AE_ask_dataset_at", "AE_ask_dataset_first_rev",
               "AE_ask_dataset_latest_rev", "AE_ask_dataset_next_rev", "AE_ask_dataset_prev_rev",
               "AE_purge_dataset_revs"});
    // Copy, deletion and file exchange of the dataset toolkit.
    expectAll({"AE_copy_dataset", "AE_copy_dataset_with_id", "AE_delete_all_dataset_revs", "AE_import_named_ref",
               "AE_export_named_ref"});
    // Keyword substitution.
    expectAll({"GS_start_parsing", "GS_add_keyword", "GS_parse_parameter", "GS_keywords", "GS_new_file_name"});
}

// The CAD hookup and the generic shell: their flat functions under plain
// names; their internal functions under no name at all.
TEST_F(Exports, HookupAndShellExportTheirFlatFunctionsAndNoInternals) {
    expectAll({"HOOKUP_start_apiserver", "HOOKUP_kill_apiserver", "HOOKUP_is_apiserver_reusable",
               "HOOKUP_set_apiserver_reusable", "HOOKUP_can_auto_login", "HOOKUP_create_kxprocessdata",
               "HOOKUP_display_error", "KXSM_get_kx_switch", "HOOKUP_get_kxmgr_string",
               "HOOKUP_ask_tool_symbol_and_format", "HOOKUP_return_to_original_dir", "GS_get_file_data",
               "GS_open", "GS_open_handler", "GS_print", "GS_print_handler", "GS_import_files"});
    // Read from the file because the loader can only confirm a spelling already known, while the
    // decorated form of an internal function depends on its parameter types.
    std::set<std::string> defined = definedDynamicSymbols(TEST_LIBRARY_PATH);
    // Without this stop, an empty set from a failed read would let the absence checks below pass
    // without examining anything. GS_open serves as the probe because the list above already
    // requires it.
    ASSERT_TRUE(defined.count("GS_open")) << "the dynamic symbol table could not be read";
    for (const char* internal : {"HOOKUP_start_kxraf", "HOOKUP_session_ended", "HOOKUP_plot_ended",
                                 "HOOKUP_add_kxmgr_field", "HOOKUP_substitute_blanks", "GS_operation_name"}) {
        // The substring search catches plain and decorated forms alike: GS_operation_name would
        // also be found inside a name starting with _Z17GS_operation_name. It equally rejects a
        // longer, unrelated export that happens to contain one of these names.
        for (const std::string& symbol : defined) EXPECT_EQ(std::string::npos, symbol.find(internal)) << symbol;
    }
    // The file-data lookup has no C++ name beside its plain one.
    for (const std::string& symbol : defined)
        EXPECT_FALSE(symbol.rfind("_Z", 0) == 0 && symbol.find("GS_get_file_data") != std::string::npos) << symbol;
}

#if !AE_EARLIER_BUILD

// Compiled when AE_EARLIER_BUILD is zero or undefined. The five definers required here under plain
// names are the same five that the other build must export only in decorated form.
TEST_F(Exports, CurrentBuildHasTheDebugSwitchSubtypesAndPlainDefiners) {
    expectAll({"AE__debug_flag", "AE__set_debug_flag", "AE_add_datasettype_subtype", "defineDatasetTypeClass",
               "defineToolClass", "defineDatasetClass", "defineRevisionAnchor", "defineNamedRevisionAnchor"});
    // None of the earlier build's further definers, under either name.
    for (const char* name : kEarlierDefiners) {
        EXPECT_FALSE(has(name)) << name;
        // The decorated form is checked separately because a definer compiled without C linkage
        // would escape the plain lookup above.
        EXPECT_FALSE(has(decorated(name).c_str())) << decorated(name);
    }
}

#else

// The counterpart for the earlier build. A definer that gained C linkage would fail twice, since
// its plain name would appear and its decorated one would vanish.
TEST_F(Exports, EarlierBuildHasDecoratedDefinersAndNoDebugSwitch) {
    for (const char* absent : {"AE__debug_flag", "AE__set_debug_flag", "AE_add_datasettype_subtype",
                               "defineDatasetTypeClass", "defineToolClass", "defineDatasetClass",
                               "defineRevisionAnchor", "defineNamedRevisionAnchor"})
        EXPECT_FALSE(has(absent)) << absent;
    // Written out in full, so these expectations do not depend on the decorated helper.
    expectAll({"_Z22defineDatasetTypeClassv", "_Z15defineToolClassv", "_Z18defineDatasetClassv",
               "_Z20defineRevisionAnchorv", "_Z25defineNamedRevisionAnchorv"});
    // The further definers, decorated only.
    for (const char* name : kEarlierDefiners) {
        // The temporary string lives until the end of the full expression, so the pointer from
        // c_str stays valid during the lookup.
        EXPECT_TRUE(has(decorated(name).c_str())) << decorated(name);
        EXPECT_FALSE(has(name)) << name;
    }
}

#endif

}  // namespace
