#pragma once
// Shared between the scalers of this module: the processor-feature gate.

// True when the SSSE3 scalers may run (the processor has SSSE3, or a test
// said so through scale_set_ssse3_override).
bool scale_has_ssse3();
