// The difference command of /C: the template expanded with the file's name
// and the reason, each escaped for the shell quoting the template puts
// around it, and run through the command processor. Part of compare; may
// include platform only.
#pragma once

#include <string>
#include <vector>

// value escaped for the POSIX shell outside quotes, so that every character
// reaches the command literally: blanks still separate words, a newline is
// quoted as '<newline>' and every byte other than letters, digits, blanks
// and _-.,/:@+ gets a backslash. (Inside '...' only the apostrophe needs
// care, inside "..." the characters $ ` " and \; ExpandDiffCommand escapes
// each value for the quoting and the backquote levels around it.)
std::string EscapeForShell(const std::string& value);

// Empty when the template can be expanded safely; otherwise names the first
// place the quoting cannot be followed with certainty: %s inside ${...},
// $((...)) or a comment, $'...', a here-document, case inside $(...), an
// unescaped " inside "`...`", a backslash or '$' right before %s, or quotes,
// $(...) and backquotes that do not close.
std::string DiffTemplateRefusal(const std::string& commandTemplate);

// The command of a template: the first "%s" takes fileName, the second reason
// (both escaped for the quoting the template has at that place: the template
// is followed as the shells that read it will, through quotes, backslashes,
// $(...) and every nesting of backquotes, where the shell reading the text
// between backquotes sees it with one level of backslashes taken away),
// later ones nothing; "%%" gives '%'; every other '%' is copied as it stands.
// No length limit. Empty for a template DiffTemplateRefusal refuses.
std::string ExpandDiffCommand(const std::string& commandTemplate, const std::string& fileName,
                              const std::string& reason);

// Runs commandTemplate expanded through the command processor and waits for
// it (nothing for a refused template: 1). 0 on success; 1 after writing "Rc=%d from '%s'\n" on
// standard error when it ended with another code, could not be started (-1) or was killed (99).
// The process also gets the "NAME=value" entries of environment.
// processResult, when given, gets the command processor's result (0 for success).
int RunDiffCommand(const std::string& commandTemplate, const char* reason,
                   const std::string& fileName, const std::vector<std::string>& environment = {},
                   int* processResult = nullptr);
