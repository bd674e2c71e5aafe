// The help topics of the read filters, printed on standard error.
#pragma once

namespace quiravel {

// The topic "read_filter"; argv[0] is the topic word. Alone it lists the
// public filters; each further word that names a registered filter (public
// or not) prints that filter's usage, and other words are skipped.
void printReadFilterHelp(int argc, char** argv);

// The topic "read_flag_bits" (declared with the flag masks).
void printReadFlagBits(int argc, char** argv);

} // namespace quiravel
