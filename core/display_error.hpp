// What a display layer throws when it cannot go on: the failed call and the platform's reason.
#pragma once

#include <stdexcept>

namespace velmora {

class DisplayError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace velmora
