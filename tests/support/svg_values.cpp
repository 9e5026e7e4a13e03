/*
 * Reads values back out of SVG text by plain string search, without an XML parser: SvgAttribute
 * finds one attribute of a tag, and SvgSeries splits its data-values into numbers.
 */
#include "svg_values.h"

#include <sstream>

namespace qvtest {

std::string SvgAttribute(const std::string& svg, const std::string& id, const std::string& name) {
    const size_t element = svg.find("id=\"" + id + "\"");
    if (element == std::string::npos)
        return "";
    const size_t end = svg.find('>', element);
    const size_t at = svg.find(" " + name + "=\"", element);
    if (at == std::string::npos || at > end)
        return "";
    // Skips the space, the name, the equals sign and the opening quote: for x="12" that is 1 + 3,
    // landing on the 1.
    const size_t value = at + name.size() + 3;
    return svg.substr(value, svg.find('"', value) - value);
}

std::vector<std::pair<long, double>> SvgSeries(const std::string& svg, const std::string& id) {
    std::vector<std::pair<long, double>> points;
    std::istringstream values(SvgAttribute(svg, id, "data-values"));
    std::string pair;
    while (values >> pair) {
        const size_t colon = pair.find(':');
        points.emplace_back(std::stol(pair.substr(0, colon)), std::stod(pair.substr(colon + 1)));
    }
    return points;
}

}  // namespace qvtest
