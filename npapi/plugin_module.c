/* The plug-in module: the npapi layer linked whole with the layers below it; its entry
   points live in entry_points.cpp. */
