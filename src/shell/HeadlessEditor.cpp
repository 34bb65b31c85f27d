#include "shell/EditorLink.h"

#include "model/Folders.h"

namespace brondel {

HeadlessEditor::HeadlessEditor() { setVazuvDataPath(presetsFolder()); }

} // namespace brondel
