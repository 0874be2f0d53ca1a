// The dump done the plain way, as a yardstick: standard streams, the node
// file opened with "r+", a seek, a read and a malloc per node, printf per key
// line, and a recursive walk. It prints the same bytes as trav on a sound
// tree.
#include <cstdio>
#include <cstdlib>

#include "btree_file.h"

static btree_header read_header_stdio() {
  btree_header header{};
  FILE* f = std::fopen(HEADER_FILE, "r+");
  if (f) {
    if (std::fread(&header, HEADER_SIZE, 1, f) != 1) header.root = NO_NODE;
    std::fclose(f);
  }
  return header;
}

static btree_node* read_node_stdio(int index) {
  auto* node = static_cast<btree_node*>(std::malloc(NODE_SIZE));
  FILE* f = std::fopen(NODE_FILE, "r+");
  if (!f) std::exit(2);
  std::fseek(f, static_cast<long>(node_offset(index)), SEEK_SET);
  if (std::fread(node, NODE_SIZE, 1, f) != 1) std::exit(2);
  std::fclose(f);
  return node;
}

static void traverse_stdio(int index) {
  if (index == NO_NODE) return;
  btree_node* node = read_node_stdio(index);
  std::printf("newnode\n\n");
  std::printf("\n");
  for (int i = 0; i < node->key_count; ++i) {
    std::printf("roll number : %s \n",
                reinterpret_cast<const char*>(node) + ROLL_NUMBER_OFFSET + KEY_STRIDE * i);
  }
  for (int s = 0; s < MAX_CHILDREN; ++s) traverse_stdio(node->children[s]);
  std::free(node);
}

int main() {
  btree_header header = read_header_stdio();
  traverse_stdio(header.root);
  return 0;
}
