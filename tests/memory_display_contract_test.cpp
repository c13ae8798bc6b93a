// The display contract for the tests' memory display, which the recording platform of the run
// tests draws, copies and presents through: its probe reads the buffers directly.

#include "display_contract_test.hpp"
#include "memory_display.hpp"

namespace contract {

struct MemoryTraits {
    using Display = velmora_test::MemoryDisplay;

    static void prepare() {}

    class Probe {
    public:
        explicit Probe(Display& display) : display_(display) {}
        std::vector<std::uint32_t> pixels() { return display_.shown_rgb(); }
        std::string caption() { return display_.caption(); }
        void send_close_request() { display_.request_close(); }
        bool window_shown() { return true; }

    private:
        Display& display_;
    };
};

INSTANTIATE_TYPED_TEST_SUITE_P(Memory, DisplayContract, MemoryTraits);

}  // namespace contract
