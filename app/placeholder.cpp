namespace vt_placeholder { int Unused() { return 0; } }
