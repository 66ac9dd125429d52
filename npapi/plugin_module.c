/* The plug-in module is rz_core linked whole; its entry points live in entry_points.cpp. */
