// Builders of the type catalogue for the library's tests: saved tools and new
// dataset types, each checked as it is made.
#pragma once

#include "ae/datasettype.h"
#include "ae/tool.h"

#include <gtest/gtest.h>

namespace aetest {

inline Tool* savedTool(const char* name, const char* symbol = "vi") {
    Tool* tool = nullptr;
    EXPECT_EQ(status_t::OK, Tool::createInstance(symbol, name, "1", "", &tool)) << name;
    if (tool) {
        EXPECT_EQ(status_t::OK, tool->save()) << name;
    }
    return tool;
}

inline DatasetType* newType(const char* name, tag_t tool = NULLTAG) {
    DatasetType* type = nullptr;
    EXPECT_EQ(status_t::OK, DatasetType::createInstance(name, tool, &type)) << name;
    return type;
}

}  // namespace aetest
