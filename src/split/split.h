// The four split procedures and the workbook session they share.
#pragma once

#include <cstdint>
#include <string>

#include "split/host.h"

namespace cleavora {

// Every worksheet of the file becomes bands of `row_count` whole rows;
// 4 means: ask the user for the band size.
void SplitFileByRow(SplitHost& host, std::string path, int32_t row_count);
// The same with bands of whole columns.
void SplitFileByColumn(SplitHost& host, std::string path, int32_t column_count);
// A grid of blocks of `rows` x `columns`, column band by column band.
void SplitFileByEveryXRowYCol(SplitHost& host, std::string path, int32_t rows, int32_t columns);
// One workbook per cell that shows any text.
void SplitFileByEachCell(SplitHost& host, std::string path);

// True when a desktop spreadsheet application runs for this user.
bool IsExcelRunning();
// Asks whether to go on when one runs; true means the run must stop.
bool AbortIfExcelOpen(SplitHost& host);

// The value of an answer's leading decimal number, as a prompt reads it
// ("12abc" -> 12, "" -> 0, "2.5" -> 2.5).
double LeadingNumber(const std::string& answer);
// Asks with `prompt` until the answer is a usable count: greater than 0 and,
// rounded half to even, from 1 to 2147483647. Cancel ("") asks again.
int32_t AskForCount(SplitHost& host, const std::string& prompt, const std::string& default_answer,
                    const std::string& title);

}  // namespace cleavora
