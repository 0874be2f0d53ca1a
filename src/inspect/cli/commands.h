// The commands of btree-inspect: each runs with its context and returns
// its exit status.
#ifndef INSPECT_COMMANDS_H_
#define INSPECT_COMMANDS_H_

struct command_context;

int run_dump_command(command_context& c);
int run_check(command_context& c);
int run_stats(command_context& c);
int run_dot(command_context& c);
int run_find(command_context& c);
int run_node(command_context& c);
int run_keys(command_context& c);
int run_tree(command_context& c);
int run_diff(command_context& c);
int run_html(command_context& c);
int run_recover(command_context& c);
int run_bisect(command_context& c);
int run_grade(command_context& c);

#endif  // INSPECT_COMMANDS_H_
