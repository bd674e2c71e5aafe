// A text form for lists of integers with long runs of equal values, written
// and read through a handle: runs separated by '+', the list ended by a tab;
// a run is "v" for one value or "vxn" for n copies of v. 3,3,3,5 is
// "3x3+5\t"; an empty list is a lone tab.
#pragma once

#include <vector>

namespace quiravel {

class IOHandle;

// Writes the list with maximal runs.
void writeRunLengthInts(IOHandle* h, const std::vector<int>& values);
// Reads one list into values, which holds as many elements as expected:
// true when the text was well formed, ended with a tab and held exactly that
// many values. Nothing is stored beyond values.size().
bool readRunLengthInts(IOHandle* h, std::vector<int>& values);
// One optionally signed decimal number; lookahead carries the character
// after it between calls (0: none read yet, -1: end of input).
int readIntToken(IOHandle* h, int& lookahead);

} // namespace quiravel
