#pragma once
// The test pages under tests/data/page_assets, compiled in by the same generator as the program's.
#include "platform/page_assets.hpp"

namespace tarvo::testing {

const platform::PageAssets& test_page_assets();

}  // namespace tarvo::testing
