// The display contract for the X11 display, under the tests' private Xvfb: the probe is
// another X connection that reads the window as any program could.

#include <cstdlib>

#include "display/x11/x11_display.hpp"
#include "display_contract_test.hpp"
#include "x_test_support.hpp"

namespace contract {

struct X11Traits {
    using Display = velmora::X11Display;

    static void prepare() {
        const std::string name = xtest::test_display_name();
        ASSERT_FALSE(name.empty()) << "no X display for the tests";
        setenv("DISPLAY", name.c_str(), 1);
    }

    class Probe {
    public:
        explicit Probe(Display& display)
            : connection_(xtest::open_test_display()), window_(display.main_window_handle().window) {}
        Probe(const Probe&) = delete;
        Probe& operator=(const Probe&) = delete;
        ~Probe() {
            if (connection_ != nullptr) XCloseDisplay(connection_);
        }
        std::vector<std::uint32_t> pixels() {
            return xtest::read_pixels(connection_, window_, velmora::kSurfaceWidth, velmora::kSurfaceHeight);
        }
        std::string caption() { return xtest::window_name(connection_, window_); }
        void send_close_request() { xtest::send_close_request(connection_, window_); }
        bool window_shown() { return xtest::is_viewable(connection_, window_); }

    private:
        ::Display* connection_;
        Window window_;
    };
};

INSTANTIATE_TYPED_TEST_SUITE_P(X11, DisplayContract, X11Traits);
}  // namespace contract
