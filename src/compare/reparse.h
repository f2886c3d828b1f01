// Templates that hand the file's name to a second parser: the name is
// escaped for the shell that runs the command, but a program that reads an
// argument again as a command (sh -c, eval, su -c, ssh, xargs) would take
// the escaped name apart once more, and a name could run as code there.
// Part of compare; includes nothing of the program's own.
#pragma once

#include <string>

// Empty when no "%s" of the template stands in an argument that a second
// parser reads again as a command; otherwise what reads it ("sh -c",
// "eval", "su -c", "ssh", "xargs", "env -S"). Recognised anywhere a simple
// command starts (after ;, &, |, (, $( or a backquote), by the program's
// last path name, behind variable assignments and the wrappers env, exec,
// command, builtin, nice, nohup, sudo, doas, time, timeout, stdbuf, setsid,
// ionice, chrt and taskset: the shells sh, bash, dash, zsh, ksh, mksh, ash,
// yash, fish, csh and tcsh with -c (the script argument and the options
// before it; the arguments after the script are safe, they are $0, $1 ...),
// su with -c or --command, eval, ssh and xargs (every argument).
std::string ReparsingReader(const std::string& commandTemplate);
