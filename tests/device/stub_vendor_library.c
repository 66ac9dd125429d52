/* Loadable and nothing more: the device layer only checks that a vendor library loads. */
int stub_vendor_library_loaded(void) { return 1; }
