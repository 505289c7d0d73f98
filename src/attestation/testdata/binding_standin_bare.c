/* A stand-in library with none of the procedures that the attestation library binds. */
__declspec(dllexport) int BindingStandIn(void) { return 1; }
