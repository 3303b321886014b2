// The line glyphs the screens draw, each imported by name so that the bundle
// carries only these.
export {
  CircleCheck,
  Download,
  ExternalLink,
  FileDown,
  KeyRound,
  LogOut,
  Package,
  RefreshCw,
  Settings,
  ShieldCheck,
  TriangleAlert,
} from "lucide-preact";
