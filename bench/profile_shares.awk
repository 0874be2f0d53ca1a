# Sums `perf report --no-children --sort dso,symbol -g none --stdio` lines
# (percent, object, [k] or [.], symbol) into what the time of a node goes to.
{
  pct=$1; sub("%","",pct); sym=$0; k=($3=="[k]");
  if (k && sym ~ /copy_to_iter|copy_page_to_iter|copy_user/) c="kernel: copy of the file's bytes";
  else if (k) c="kernel: page cache, syscalls, faults";
  else if (sym ~ /view_of|memchr|memrchr|get_key|key_of|terminated_key_count|decimal/) c="decoding keys (views, NUL search)";
  else if (sym ~ /memcmp|compare_views|judge_order|inherited_bounds|keys_inside|check_order|bounds/) c="comparisons: in-node order and bounds";
  else if (sym ~ /judge_node|sound_by_itself/) c="judging a node by itself (counts, links)";
  else if (sym ~ /put_node|put_key|file_summary|summary_source|node_set|node_bitmap|fill/) c="the summary: build, index, read back";
  else if (sym ~ /output_sink|recorded_output|key_writer|print_node|text_printer|memmove|memcpy|write|format|to_chars/) c="output: formatting and buffers";
  else if (sym ~ /walker|traverse|replay|in_order|segment/) c="the walk (bookkeeping)";
  else c="other";
  s[c]+=pct
}
END { for (c in s) printf "%6.1f%%  %s\n", s[c], c }
