// A temporary frame root with the input thread's port set up on a simulated wiring, and
// the pulses of /var/log/port.log read back; shared by the controller-button tests.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frame/shared_state.h"
#include "input/keypad.h"
#include "input/keys.h"
#include "platform/files.h"
#include "platform/port.h"
#include "support/temp_root.h"

namespace testroot {

struct Pulse {
    std::string line;
    int level = -1;
    int ms = -1;
};

class PortRoot : public TempRoot {
  protected:
    void SetUp() override {
        TempRoot::SetUp();
        unsetenv("DISPLAY");
        frame::shared_state->port_busy = 0;
        frame::shared_state->hw_variant = 0;
        input::key_flush();
    }
    void TearDown() override {
        platform::port_close(&input::the_port);
        frame::shared_state->hw_type = frame::HW_NONE;
        frame::shared_state->hw_variant = 0;
        unsetenv("ORVELA_SIM");
        TempRoot::TearDown();
    }
    void setup_port(const char* sim) {
        platform::port_close(&input::the_port);
        setenv("ORVELA_SIM", sim, 1);
        ASSERT_EQ(input::port_setup(), 0);
        clear_log(); // detection itself toggles the init line
    }
    void clear_log() { platform::file_unlink("/var/log/port.log"); }
    std::vector<Pulse> pulses() const {
        std::ifstream f(root_ + "/var/log/port.log");
        std::vector<Pulse> out;
        for (std::string text; std::getline(f, text);) {
            std::istringstream in(text);
            Pulse p;
            in >> p.line >> p.level >> p.ms;
            out.push_back(p);
        }
        return out;
    }
};

} // namespace testroot
