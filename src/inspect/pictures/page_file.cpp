#include "page_file.h"

#include <sys/stat.h>

#include "safe_write.h"

namespace {

constexpr std::size_t WRITE_BLOCK = 1 << 20;

// The page's directory ("" for the working one) and name.
file_replacement page_replacement(const std::string& path, bool force) {
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : slash == 0 ? "/" : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  replace_options o;
  o.force = force;
  o.exists_text = " exists: --force replaces it";
  o.errors_name_temporary = false;
  return file_replacement(dir, {name}, o);
}

}  // namespace

std::string check_page_path(const std::string& path, bool force,
                            const std::function<void(const std::string&)>& note) {
  file_replacement page = page_replacement(path, force);
  std::string why;
  if (!page.settle(note, why) || !page.names_free(why)) return why;
  return "";
}

std::string write_page_file(const std::string& path, std::string_view bytes, bool force) {
  return write_page_file(path, std::vector<std::string_view>{bytes}, force);
}

std::string write_page_file(const std::string& path, const std::vector<std::string_view>& parts, bool force) {
  file_replacement page = page_replacement(path, force);
  // mkstemp makes the file 0600; a page is read like any document.
  mode_t mask = ::umask(0);
  ::umask(mask);
  std::string why;
  if (!page.names_free(why) || !page.create(0, 0666 & ~mask, why)) return why;
  // The parts are many and small (a node's JSON, a comma): gathered into
  // blocks, so that the page takes a few large writes, not one a part.
  std::string block;
  block.reserve(WRITE_BLOCK);
  auto flush = [&] {
    bool ok = block.empty() || page.write(0, block.data(), block.size(), why);
    block.clear();
    return ok;
  };
  for (std::string_view part : parts) {
    if (block.size() + part.size() > WRITE_BLOCK && !flush()) return why;
    if (part.size() >= WRITE_BLOCK) {
      if (!page.write(0, part.data(), part.size(), why)) return why;
    } else {
      block.append(part);
    }
  }
  if (!flush()) return why;
  if (!page.commit(why)) return why;
  return "";
}
