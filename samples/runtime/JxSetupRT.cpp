// The setup's runtime library, which a setup carries beside its engine ("$SETUP\JxSetupRT.dll") and
// an installation keeps with the maintenance copy. The sample's answers only its version: nothing
// of this system loads it.
extern "C" int JxSetupRuntimeVersion() {
    return 1;
}
