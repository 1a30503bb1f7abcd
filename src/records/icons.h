// Status and supportive icon names shared by containers and logs, and the
// sort weight of a status. The tables are fixed: clients index them by the
// numbers stored in containers (`StatusIcon`, `SupportIcon`) and logs
// (`Priority`), so entries are never reordered.
#pragma once

#include <array>
#include <string_view>

namespace ksl {

// Index = a container's `StatusIcon` or a log's `Priority`.
inline constexpr std::array<std::string_view, 28> StatusIconNames = {
    "I - To-Do",       "I - Review",     "I - Signed I",  "I - Signed II", "I - Complete",
    "I - On Hold",     "II - To-Do",     "II - Review",   "II - Signed I", "II - Signed II",
    "II - Complete",   "II - On Hold",   "III - To-Do",   "III - Review",  "III - Signed I",
    "III - Signed II", "III - Complete", "III - On Hold", "IV - To-Do",    "IV - Review",
    "IV - Signed I",   "IV - Signed II", "IV - Complete", "IV - On Hold",  "Not Used",
    "Delete",          "Finished",       "None",
};

// Index = a container's `SupportIcon`.
inline constexpr std::array<std::string_view, 27> SupportIconNames = {
    "Blank",
    "Closed Container",
    "Open Container",
    "Administration",
    "Construction",
    "Communication",
    "Connection",
    "Info",
    "At",
    "Document",
    "Details",
    "Code",
    "Script",
    "Bug",
    "Visual",
    "Impression",
    "Illustration",
    "3D",
    "Animation",
    "Still Camera",
    "Motion Camera",
    "Aural",
    "Sound",
    "Music",
    "Movie",
    "Content",
    "Stop",
};

// Named status codes used outside the four stage groups.
inline constexpr int kStatusNotUsed = 24;
inline constexpr int kStatusDelete = 25;
inline constexpr int kStatusFinished = 26;
inline constexpr int kStatusNone = 27;

// The names by index; an index outside the table gives an empty text, since
// the numbers come from clients and stored rows.
std::string_view StatusIconName(int index);
std::string_view SupportIconName(int index);

// Sort weight of a status when logs are ordered by priority: stage IV (18-23)
// weighs 10-15, III 20-25, II 30-35, I 40-45, then "Finished" 50, "None" 51,
// "Not Used" 52, "Delete" 53. Any other value gives `def`.
int StatusOrderKey(int status, int def);

}  // namespace ksl
