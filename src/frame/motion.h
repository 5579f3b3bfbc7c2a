#pragma once
// Motion or presence seen (true) or gone (false), from any sensor: lights or darkens the display by
// the MOTIONOFF and night rules. Safe to call from any thread.
void motion_report(bool present);
