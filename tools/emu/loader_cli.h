// amp_emu's loader command (loader_cli.cpp).
#pragma once

#include <string>
#include <vector>

// The arguments after "loader"; `image` is the ELF a cold start is compared with.
int run_loader(const std::string& image, const std::vector<std::string>& args);
