// The package-name policy of python_install_package and the reserved helper file names.
#include <gtest/gtest.h>

#include "tools/python/python_arg_policy.h"

namespace {

// Runs package names through the normaliser and checks the return value together with both output
// strings, then tries file names against the reserved helpers. The long refusal texts are compared
// word for word, so a change of wording has to be made here too.
const char* const kStep6 =
    "python_install_package accepts one simple package name only; no versions, paths, URLs, extras, pip flags, or "
    "requirements files.";
const char* const kStep7 = "python_install_package does not accept pip flags or requirements files.";

TEST(PythonArgPolicy, PackageNamesAreNormalisedOrRefused)
{
    struct Case {
        const char* in;
        const char* package;  // null: refused
        const char* error;
    };
    // Outer blanks and quotes go first, then case and underscores are evened out and known import
    // names replaced: " pil\n" becomes pillow, Scikit_Learn becomes scikit-learn. A .txt ending
    // alone is no reason to refuse, as notes.txt passes, but requirements files are refused.
    const Case cases[] = {
        {"PIL", "pillow", nullptr},
        {"'PIL'", "pillow", nullptr},
        {" pil\n", "pillow", nullptr},
        {"Scikit_Learn", "scikit-learn", nullptr},
        {"typing_extensions", "typing-extensions", nullptr},
        {"python_docx", "python-docx", nullptr},
        {"yaml", "pyyaml", nullptr},
        {"notes.txt", "notes.txt", nullptr},
        {"numpy==1.26", nullptr, kStep6},
        {"pandas[excel]", nullptr, kStep6},
        {"numpy pandas", nullptr, kStep6},
        {"numpy\npandas", nullptr, kStep6},
        {"--upgrade", nullptr, kStep7},
        {"-r", nullptr, kStep7},
        {"requirements.txt", nullptr, kStep7},
        {"dev-requirements.txt", nullptr, kStep7},
        {"requirements-dev.txt", nullptr, kStep7},
        {".env", nullptr, "python_install_package package names must start with a letter or digit."},
        {"pandas.", nullptr, "python_install_package package names must end with a letter or digit."},
        {" '\" ", nullptr, "python_install_package requires one package name."},
    };
    for (const Case& c : cases) {
        // The preset values show what the call writes: success must clear the old error, and a
        // refusal must leave the package untouched.
        std::string package = "unchanged";
        std::string error = "old";
        const bool ok = python_arg_policy::NormalizeAllowedPythonPackage(c.in, package, error);
        if (c.package) {
            EXPECT_TRUE(ok) << c.in;
            EXPECT_EQ(package, c.package) << c.in;
            EXPECT_EQ(error, "");
            std::string again;
            ASSERT_TRUE(python_arg_policy::NormalizeAllowedPythonPackage(package, again, error));
            EXPECT_EQ(again, package) << "normalising twice changes nothing";
        } else {
            EXPECT_FALSE(ok) << c.in;
            EXPECT_EQ(error, c.error) << c.in;
            EXPECT_EQ(package, "unchanged");
        }
    }
}

TEST(PythonArgPolicy, ReservedHelperNames)
{
    // Case does not matter, but the .py ending does, and a leading blank is not trimmed away.
    EXPECT_TRUE(python_arg_policy::IsReservedBuiltInPythonHelperName("CSV_Report.py"));
    EXPECT_TRUE(python_arg_policy::IsReservedBuiltInPythonHelperName("xlsx_create_workbook.py"));
    EXPECT_FALSE(python_arg_policy::IsReservedBuiltInPythonHelperName("csv_report"));
    EXPECT_FALSE(python_arg_policy::IsReservedBuiltInPythonHelperName("zip_extract.py"));
    EXPECT_FALSE(python_arg_policy::IsReservedBuiltInPythonHelperName(" csv_report.py"));
}

}  // namespace
