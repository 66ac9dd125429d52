// What the module tells the browser about itself. On Windows these were the keys of
// the module's version record; here the MIME description and NP_GetValue carry the
// ones browsers ask for, and the rest stay together as the product's description.
#pragma once

inline constexpr char product_mime_type[] = "application/x-ovrex2";
inline constexpr char product_file_extents[] = "";  // no file extension is associated
inline constexpr char product_plugin_name[] = "rarazir2";
inline constexpr char product_plugin_description[] = "Zelmar OVREX plugin 1.5.6.357_FF360__VCC";
inline constexpr char product_mime_description[] =
    "application/x-ovrex2::Ovrex chipcard plugin";  // type:extensions:description

inline constexpr char product_file_name[] = "rarazir2.so";
inline constexpr char product_name[] = "Ovrex2 plugin";
inline constexpr char product_comments[] = "Ovrex chipcard plugin";
inline constexpr char product_company_name[] = "Zelmar ";
inline constexpr char product_version[] = "1.5.6.357_FF360__VCC";
inline constexpr int product_version_numbers[] = {1, 5, 6, 357};
