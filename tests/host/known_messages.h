/*
 * Gives the host tests one shared set of exact error texts, so that a message caught from a call
 * can be looked up whole.
 */
#pragma once

#include <set>
#include <string>

// Every message the erfcsum gateway may end a call with.
inline const std::set<std::string>& KnownMessages() {
  // Built on the first call and kept for the rest of the program; since the function is inline,
  // all the sources that include it share this one set. A lookup compares every character, so the
  // double spaces in the first two texts and the missing full stop after the vector messages
  // count: a text changed in the gateway must be changed here to the letter.
  static const std::set<std::string> known = {
      "10 input  arguments required.",
      "1 output argument  required.",
      "Input 'N' must be a scalar.",
      "Input 'N' must be a positive number.",
      "Input 'M' must be a scalar.",
      "Input 'M' must be a positive number.",
      "Input 'q' must be a 1 x N vector",
      "Input 'x' must be a 1 x N vector",
      "Input 'y' must be a 1 x M vector",
      "Input 'p' must be a scalar.",
      "Input 'p' must be a positive integer.",
      "Input 'h' must be a scalar.",
      "Input 'h' must be a positive number.",
      "Input 'rx' must be a scalar.",
      "Input 'rx' must be a positive number.",
      "Input 'r' must be a scalar.",
      "Input 'r' must be a positive number.",
      "Input 'n' must be a scalar.",
      "Input 'n' must be a positive integer.",
      "Input 'N' must be at most 2147483647.",
      "Input 'M' must be at most 2147483647.",
      "Input 'q' must be a full real double vector.",
      "Input 'x' must be a full real double vector.",
      "Input 'y' must be a full real double vector.",
      "Input 'h' must be finite.",
      "Input 'rx' must be finite.",
      "Input 'r' must be finite.",
      "Input 'q' must be finite.",
      "Input 'x' must be finite.",
      "Input 'y' must be finite.",
      "Input 'p' must be at most 23170.",
      "Input 'rx' is too small for the spread of the points.",
      "Inputs 'p' and 'rx' need interval tables over 2 GiB: lower 'p' or raise 'rx'.",
      "The points, 'rx', 'p' and 'h' are too large together for double precision.",
      "Not enough memory for the interval tables.",
  };
  // The reference stays valid between calls, so callers need no copy.
  return known;
}
