#pragma once

namespace qel::archive::dao {

// What a batch write does with rows the database refuses for their values (a constraint, a value of the wrong
// form or too large), as against a failure of the connection or a lock, which fails the write whatever this says.
enum class RefusedRows
{
    // The write fails at the first refused row; the caller rolls back.
    FailBatch,
    // Refused rows are dropped, each named in one ERROR, and every other row of the batch is stored.
    Drop,
};

} // namespace qel::archive::dao
