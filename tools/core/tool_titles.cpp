/*
 * Holds the fixed table of card titles and icons and looks a row up by tool name. The rows are
 * compile-time constants made of views, so a returned pointer stays valid for the whole run and
 * needs no lock or release.
 */
#include "tools/core/tool_titles.h"

#include "tools/core/tool_icons.h"

namespace {

using namespace tool_icons;

// Names are unique here but titles are not: reminder_create and reminder_cancel both show
// "Reminder", so a title cannot be used to find the tool again.
constexpr ToolTitle kTitles[] = {
    {"read", "Read", kPage},
    {"read_head", "Read Head", kPage},
    {"read_range", "Read Range", kPage},
    {"ls", "List", kFolder},
    {"hash", "Hash", kKey},
    {"setup_connection", "Set up AI provider", kGear},
    {"pwd", "Pwd", kArrow},
    {"grep", "Grep", kLens},
    {"shell", "Shell", kGear},
    {"wait", "Wait", kHourglass},
    {"python_health", "Python Health", kSnake},
    {"csv_inspect", "CSV Inspect", kChart},
    {"csv_report", "CSV Report", kMemo},
    {"csv_to_xlsx", "CSV to XLSX", kGreenBook},
    {"xlsx_inspect", "XLSX Inspect", kChart},
    {"xlsx_report", "XLSX Report", kGreenBook},
    {"xlsx_create_workbook", "Create Workbook", kGreenBook},
    {"pdf_extract_text", "PDF Extract Text", kPage},
    {"pdf_inspect_form", "PDF Inspect Form", kPage},
    {"pdf_fill_form", "PDF Fill Form", kPage},
    {"docx_extract_text", "DOCX Extract Text", kPage},
    {"docx_inspect", "DOCX Inspect", kPage},
    {"zip_inspect", "ZIP Inspect", kPackage},
    {"zip_extract", "ZIP Extract", kOutbox},
    {"view_image", "View Image", kFrame},
    {"python_create_script", "Python Script", kSnake},
    {"python_run_script", "Python Run", kSnake},
    {"python_install_package", "Install Python Package", kSnake},
    {"py", "Python Session", kSnake},
    {"open", "Open", kPlay},
    {"write", "Write", kMemo},
    {"overwrite_file", "Overwrite File", kRecycle},
    {"mkdir", "Mkdir", kPlus},
    {"copy", "Copy", kClipboard},
    {"edit", "Edit", kPencil},
    {"delete", "Delete", kBin},
    {"notes_append", "Notes", kLedger},
    {"reminder_create", "Reminder", kAlarm},
    {"reminder_list", "Reminders", kAlarm},
    {"reminder_cancel", "Reminder", kAlarm},
    {"web_fetch_url", "Web Page Inspect", kGlobe},
};

}  // namespace

const ToolTitle* FindToolTitle(std::string_view name)
{
    // The comparison is exact, without the trimming and lower-casing of ToolRouter: "read" finds
    // its row, while "Read" or " read" ends in null. Callers need the catalogue's spelling.
    for (const ToolTitle& row : kTitles)
        if (row.name == name)
            return &row;
    return nullptr;
}
