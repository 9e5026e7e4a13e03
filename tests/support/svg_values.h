// Reading back what qvplay's timeline carries: attributes of the elements
// the chart names by id, and its series of "ms:value" pairs.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qvtest {

// The value of attribute `name` of the element with that id; empty when
// there is none.
std::string SvgAttribute(const std::string& svg, const std::string& id, const std::string& name);

// The element's data-values, as (ms, value) pairs in order.
std::vector<std::pair<long, double>> SvgSeries(const std::string& svg, const std::string& id);

}  // namespace qvtest
