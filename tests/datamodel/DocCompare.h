#ifndef DOCCOMPARE_H
#define DOCCOMPARE_H

#include "CHIntent.h"

#include <string>

// Empty when both documents hold the same members with the same types and
// values, children compared recursively (class names too when asked);
// otherwise a description of the first difference.
std::string documentDifference(const CHIntent& a, const CHIntent& b, bool compareClassNames);

#endif
