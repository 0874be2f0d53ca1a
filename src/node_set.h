// A set of node indices (>= 0): the nodes on the walk's current path, or
// every node a walk has reached. Open addressing keeps it at a few bytes per
// member, however deep the path.
#ifndef NODE_SET_H_
#define NODE_SET_H_

#include <cstddef>
#include <cstdint>
#include <vector>

class node_set {
 public:
  bool contains(std::int32_t index) const;
  // Returns false where `index` was already a member.
  bool insert(std::int32_t index);
  void erase(std::int32_t index);
  std::size_t size() const { return size_; }
  // The members, in no order.
  std::vector<std::int32_t> members() const;

 private:
  static constexpr std::int32_t EMPTY = -1;
  std::size_t slot_of(std::int32_t index) const;
  void grow();

  std::vector<std::int32_t> slots_;
  std::size_t size_ = 0;
};

#endif  // NODE_SET_H_
