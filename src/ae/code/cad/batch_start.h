// What the CAD batch programs share: the credentials of their argument
// vectors and their start from a vector, waited for.
#pragma once

#include "platform/processes.h"
#include "platform/user_data.h"

#include <cstdio>
#include <string>
#include <vector>

namespace ae {

// "-u=" user and "-p=" password when the session holds a password, and
// "-g=" group when it has a group as well: the form of the image and the
// tessellation batches.
inline void appendSessionCredentials(std::vector<std::string>* vector) {
    const ITK_user_data_t* ud = ITK__ud1();
    if (!ud->password || !*ud->password) return;
    vector->push_back(std::string("-u=") + (ud->user_name ? ud->user_name : ""));
    vector->push_back(std::string("-p=") + ud->password);
    if (ud->group_name && *ud->group_name) vector->push_back(std::string("-g=") + ud->group_name);
}

// Runs the program named by vector[0] with the vector to its end. 0, or the
// start's failure handle.
inline int runBatch(const std::vector<std::string>& vector) {
    std::vector<char*> argv;
    for (const std::string& s : vector) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    SS_pid pid;
    std::fflush(stdout);
    return SS_create_process(argv[0], argv.data(), 2, &pid);
}

}  // namespace ae
