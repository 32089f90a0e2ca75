// A walk over a list of definition rows whose calls may change the list (a second load of the
// definition empties and refills it): each row is copied on its own as its turn comes and the size
// is read again each time, so the walk never reads a row that is gone and never holds a copy of the
// whole list.
#pragma once

#include <cstddef>
#include <vector>

namespace JxSetup::Data {

template <class Row, class Fn> void ForEachRowCopy(const std::vector<Row>& rows, Fn&& fn) {
    for (size_t position = 0; position < rows.size(); ++position) {
        const Row row = rows[position];
        fn(row);
    }
}

} // namespace JxSetup::Data
