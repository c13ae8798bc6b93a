// A display layer plus the two lines a terminal keeps: the start-up line once the surface
// exists, and the result caption's text when it is set. The same on every platform.
#pragma once

#include <cstdio>
#include <string_view>

#include "app/build_info.hpp"
#include "core/platform.hpp"

namespace velmora {

template <typename Display>
class ConsolePlatform : public Display {
public:
    void create_surface() {
        Display::create_surface();
        std::printf("velmora: %s; %s\n", build_description().c_str(), Display::presentation_description().c_str());
        std::fflush(stdout);
    }
    void set_window_caption(std::string_view caption) {
        Display::set_window_caption(caption);
        std::printf("%.*s\n", static_cast<int>(caption.size()), caption.data());
        std::fflush(stdout);
    }
};

}  // namespace velmora
