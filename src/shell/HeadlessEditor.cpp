#include "shell/EditorLink.h"

#include "shell/model/Folders.h"

namespace brondel {

HeadlessEditor::HeadlessEditor() { setVazuvDataPath(presetsFolder()); }

} // namespace brondel
