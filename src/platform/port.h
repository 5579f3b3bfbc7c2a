// The parallel port: the frame's keypad and tilt switch, or the display controller's
// buttons, behind the parallel-port user-space device requests.
//
// Backends, chosen once from ORVELA_SIM:
//   unset           /dev/parport0 (under the frame root) with the ppdev requests
//   "keypad"        a simulated keypad whose lines follow the keyboard of DISPLAY
//                   (arrows, Return = select, space = pause, T toggles the tilt switch)
//   "remote[:N]"    simulated remote-control wiring: the init line loops back to the
//                   error line, the data lines read N (0-7) in bits 5-7, and every pulse
//                   driven on an output line is logged to /var/log/port.log
//   "lines"         input lines set by the caller with port_sim_set_inputs (unit tests)
#pragma once

#include <cstdint>

namespace platform {

// ---- records ---------------------------------------------------------------

// One claimed port. The operations mirror the device requests one to one.
struct Port {
    int fd = -1; // real backend
    int sim = 0; // 0 real, 1 keypad, 2 remote
    void* state = nullptr;
};

// ---- operations (0 or -1 each, like the requests) ---------------------------

// Opens the port. -1 with errno set when /dev/parport0 cannot be opened.
int port_open(Port* p);
void port_close(Port* p);                // the program keeps its port for ever; tests close theirs
int port_exclusive(Port* p);             // PPEXCL
int port_claim(Port* p);                 // PPCLAIM
int port_data_dir(Port* p, int input);   // PPDATADIR: non-zero = input
int port_read_data(Port* p, uint8_t* v); // PPRDATA
int port_write_data(Port* p, uint8_t v); // PPWDATA
int port_read_status(Port* p, uint8_t* v);                 // PPRSTATUS
int port_frob_control(Port* p, uint8_t mask, uint8_t val); // PPFCONTROL

// "lines" backend only: what the data and status registers read from now on.
void port_sim_set_inputs(Port* p, uint8_t data, uint8_t status);

} // namespace platform
