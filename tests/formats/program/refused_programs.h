// Program files the load refuses without asking the drive, with its reason: the load (against
// drive-sim), tesmark-cli program-info and the window's information line are each tested on
// this one table, so that they refuse alike and say the same.
#pragma once

#include <string>
#include <vector>

namespace testprograms {

struct RefusedProgram {
    const char* what;
    std::string text;
    std::string reason; // the load's status after "Error Loading Program - "
};

// count sections with distinct names, each giving one byte.
inline std::string ManySections(int count) {
    std::string many;
    for (int i = 0; i < count; ++i)
        many += "SECTION s" + std::to_string(i) + " SIZE 2 CODE\nBYTE 1\nENDSECTION\n";
    return many;
}

inline std::vector<RefusedProgram> RefusedPrograms() {
    // A section that fits comes first: each section is checked before any is sent.
    const std::string boot = "SECTION boot SIZE 2 CODE START\nWORD 1\nENDSECTION\n";
    return {
        {"two sections of one name",
         boot + "SECTION main SIZE 2 CODE\nWORD 1\nENDSECTION\n"
                "SECTION main SIZE 4 CODE\nLONG 2\nENDSECTION\n",
         "Invalid QLO file - two sections named main"},
        // References find sections ignoring case: "WADDR table" could mean either.
        {"two names that differ in case only",
         boot + "SECTION table SIZE 2 RAM\nSECTION TABLE SIZE 2 CODE\nWADDR table\nENDSECTION\n",
         "Invalid QLO file - two sections named TABLE"},
        {"BYTE beyond 255", boot + "SECTION main SIZE 2\nBYTE 300\nENDSECTION\n", "Overflow"},
        {"BYTE below 0", boot + "SECTION main SIZE 2\nBYTE -1\nENDSECTION\n", "Overflow"},
        {"FLOAT beyond single precision", boot + "SECTION main SIZE 4\nFLOAT 1e39\nENDSECTION\n",
         "Datafile corrupt"},
        {"a TEXT escape beyond a byte", boot + "SECTION main SIZE 4\nTEXT \"a\\400\"\nENDSECTION\n",
         "Overflow"},
        {"WADDR of no section", boot + "SECTION main SIZE 2\nWADDR nowhere\nENDSECTION\n",
         "Section not found - nowhere"},
        {"ADDR of no section in a START section",
         "SECTION boot SIZE 4 CODE START\nADDR nowhere + 2\nENDSECTION\n",
         "Section not found - nowhere"},
        {"100 000 sections", ManySections(100'000), "Overflow"},
        {"no section", "BYTE 1\nWORD 2\n", "Invalid QLO file - not a program file"},
        {"empty", "", "Invalid QLO file - not a program file"},
    };
}

} // namespace testprograms
